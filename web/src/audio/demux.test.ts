import { afterEach, describe, expect, test, vi } from 'vitest';
import { ByteStream } from './bytes';
import { mp3_frame, mp3_info, mp4_track, ogg_packets, open_track, opus_samples, type Packet } from './demux';

// A file served by byte range as the playback address does; `cap` shortens
// every reply the way the back end caps a long range.
function serve(file: Uint8Array, cap = Infinity) {
  const ranges: string[] = [];
  vi.stubGlobal('fetch', async (_url: string, init?: { headers?: Record<string, string> }) => {
    const r = init?.headers?.Range;
    if (!r) return new Response(file.slice(), { status: 200 });
    ranges.push(r);
    const [, a, b] = /bytes=(\d+)-(\d*)/.exec(r)!;
    const from = Number(a);
    const last = Math.min(b ? Number(b) : Infinity, file.byteLength - 1, from + cap - 1);
    return new Response(file.slice(from, last + 1), {
      status: 206,
      headers: { 'content-range': `bytes ${from}-${last}/${file.byteLength}` },
    });
  });
  return ranges;
}
afterEach(() => vi.unstubAllGlobals());

const bytes = (...parts: (number[] | Uint8Array | string)[]) => {
  const arrays = parts.map((p) => (typeof p === 'string' ? new TextEncoder().encode(p) : Uint8Array.from(p)));
  const out = new Uint8Array(arrays.reduce((a, b) => a + b.byteLength, 0));
  let at = 0;
  for (const a of arrays) {
    out.set(a, at);
    at += a.byteLength;
  }
  return out;
};
const be32 = (n: number) => [n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255];
const be16 = (n: number) => [n >> 8, n & 255];
const box = (type: string, ...body: (number[] | Uint8Array | string)[]) => {
  const b = bytes(...body);
  return bytes(be32(8 + b.byteLength), type, b);
};
const full = (type: string, ...body: (number[] | Uint8Array | string)[]) => box(type, [0, 0, 0, 0], ...body);

async function collect(it: AsyncIterable<Packet>) {
  const out: { data: number[]; timestamp: number }[] = [];
  for await (const p of it) out.push({ data: [...p.data], timestamp: p.timestamp });
  return out;
}

describe('MP4 sound track', () => {
  const ASC = [0x14, 0x08]; // AAC LC, 16 kHz, one channel
  const esds = full(
    'esds',
    [3, 25],
    be16(1),
    [0],
    [4, 17, 0x40, 0x15],
    [0, 0, 0],
    be32(0),
    be32(0),
    [5, 2],
    ASC,
    [6, 1, 2],
  );
  const mp4a = box(
    'mp4a',
    [0, 0, 0, 0, 0, 0],
    be16(1),
    [0, 0, 0, 0, 0, 0, 0, 0],
    be16(1),
    be16(16),
    [0, 0, 0, 0],
    be32(16000 * 65536),
    esds,
  );
  // Five samples of 3, 4, 2, 5, 1 bytes in two chunks (3 + 2 samples), durations 1024 each.
  const sizes = [3, 4, 2, 5, 1];
  const samples = sizes.map((n, i) => Array.from({ length: n }, () => 0x10 * (i + 1)));
  function file(opts: {
    moovFirst?: boolean;
    co64?: boolean;
    fixed?: boolean;
    gap?: number;
    soundTrack?: boolean;
    shortSizes?: boolean;
  }) {
    const gap = opts.gap ?? 0;
    const data = bytes(
      ...samples.slice(0, 3).map((x) => Uint8Array.from(x)),
      new Uint8Array(gap),
      ...samples.slice(3).map((x) => Uint8Array.from(x)),
    );
    const stbl = (mdatAt: number) =>
      box(
        'stbl',
        full('stsd', be32(1), mp4a),
        full('stts', be32(1), be32(5), be32(1024)),
        full('stsc', be32(2), be32(1), be32(3), be32(1), be32(2), be32(2), be32(1)),
        opts.fixed
          ? full('stsz', be32(2), be32(5))
          : full('stsz', be32(0), be32(5), ...sizes.slice(0, opts.shortSizes ? 3 : 5).map(be32)),
        opts.co64
          ? full('co64', be32(2), be32(0), be32(mdatAt), be32(0), be32(mdatAt + 9 + gap))
          : full('stco', be32(2), be32(mdatAt), be32(mdatAt + 9 + gap)),
      );
    const moov = (mdatAt: number) =>
      box(
        'moov',
        full('mvhd', be32(0), be32(0), be32(1000), be32(320)),
        box(
          'trak',
          box('edts', full('elst', be32(1), be32(300), be32(1024), be32(0x10000))),
          box(
            'mdia',
            full('mdhd', be32(0), be32(0), be32(16000), be32(5120)),
            full('hdlr', be32(0), opts.soundTrack === false ? 'vide' : 'soun', new Uint8Array(12)),
            box('minf', stbl(mdatAt)),
          ),
        ),
      );
    const ftyp = box('ftyp', 'M4A ', be32(0), 'isom');
    if (opts.moovFirst) {
      const size = moov(0).byteLength;
      return bytes(ftyp, moov(ftyp.byteLength + size + 8), box('mdat', data));
    }
    return bytes(ftyp, box('mdat', data), moov(ftyp.byteLength + 8));
  }

  test.each([
    ['moov after the samples, 32-bit offsets', {}],
    ['moov first, 64-bit offsets', { moovFirst: true, co64: true }],
    ['unused bytes between the chunks', { gap: 3000 }],
  ])('%s: the packets in order with their times', async (_name, opts) => {
    const f = file(opts);
    serve(f, 700);
    const t = await open_track('/a.m4a', f.byteLength, f.subarray(0, 65536));
    expect(t?.setup).toEqual({
      codec: 'mp4a.40.2',
      sampleRate: 16000,
      numberOfChannels: 1,
      description: Uint8Array.from(ASC),
    });
    // The edit list starts at 1024 and lasts 300 ms.
    expect([t?.skip, t?.keep]).toEqual([1024, 4800]);
    expect(await collect(t!.packets())).toEqual(samples.map((data, i) => ({ data, timestamp: i * 64000 })));
  });

  // The body of the file's moov box.
  const moovOf = (f: Uint8Array) => {
    const v = new DataView(f.buffer, f.byteOffset);
    let at = 0;
    while (String.fromCharCode(...f.subarray(at + 4, at + 8)) !== 'moov') at += v.getUint32(at);
    return f.subarray(at + 8, at + v.getUint32(at));
  };

  test('one size for every sample', () => {
    const t = mp4_track(moovOf(file({ fixed: true })));
    expect(Array.from(t!.sizes)).toEqual([2, 2, 2, 2, 2]);
    expect(Array.from(t!.offsets)).toEqual([28, 30, 32, 37, 39]);
  });

  test('a file without a sound track, with a short table or cut short is not taken', async () => {
    expect(mp4_track(moovOf(file({ soundTrack: false })))).toBeNull();
    expect(mp4_track(moovOf(file({ shortSizes: true })))).toBeNull();
    const f = file({});
    const cut = f.subarray(0, f.byteLength - 12); // moov runs past the end
    serve(cut);
    expect(await open_track('/c.m4a', cut.byteLength, cut)).toBeNull();
  });
});

describe('Ogg pages', () => {
  const page = (serial: number, granule: number, lacing: number[], body: Uint8Array) =>
    bytes(
      'OggS',
      [0, 0],
      [granule & 255, (granule >> 8) & 255, 0, 0, 0, 0, 0, 0],
      [serial, 0, 0, 0],
      [0, 0, 0, 0],
      [0, 0, 0, 0],
      [lacing.length],
      lacing,
      body,
    );
  const head = bytes('OpusHead', [1, 2], [0x38, 0x01], be32(0), [0, 0, 0]);
  const tags = bytes('OpusTags', new Uint8Array(8));
  const big = new Uint8Array(300).map((_, i) => i & 255);
  big[0] = 2 << 3; // SILK 40 ms, one frame
  const small = Uint8Array.from([(1 << 3) | 3, 2, 0, 0]); // SILK 20 ms, code 3: two frames

  test('packets across pages and lacing, another stream skipped, times from each packet', async () => {
    const file = bytes(
      page(7, 0, [head.byteLength], head),
      page(9, 0, [3], Uint8Array.from([1, 2, 3])), // a second logical stream
      page(7, 0, [tags.byteLength], tags),
      // big spans this page (255) and the next (45), then small follows.
      page(7, 0, [255], big.subarray(0, 255)),
      page(7, 1920, [45, small.byteLength], bytes(big.subarray(255), small)),
    );
    serve(file, 40);
    const s = new ByteStream('/p.opus', 0, file.byteLength);
    const all = [];
    for await (const p of ogg_packets(s)) all.push({ n: p.data.byteLength, granule: p.granule });
    expect(all).toEqual([
      { n: 19, granule: 0 },
      { n: 16, granule: 0 },
      { n: 300, granule: 1920 },
      { n: 4, granule: 1920 },
    ]);

    const t = await open_track('/p.opus', file.byteLength, file.subarray(0, 65536));
    expect(t?.setup.codec).toBe('opus');
    expect(t?.setup.numberOfChannels).toBe(2);
    expect([...(t?.setup.description ?? [])]).toEqual([...head]);
    const got = await collect(t!.packets());
    expect(got.map((p) => [p.data.length, p.timestamp])).toEqual([
      [300, 0],
      [4, opus_samples(big) * (1e6 / 48000)],
    ]);
  });

  test.each([
    ['SILK 10 ms, one frame', [0x00], 480],
    ['SILK 60 ms, one frame', [0x18], 2880],
    ['hybrid 20 ms, two frames', [(13 << 3) | 1], 1920],
    ['CELT 2.5 ms, three frames (code 3)', [(16 << 3) | 3, 3], 360],
    ['CELT 20 ms, two frames of different size', [(31 << 3) | 2], 1920],
  ])('samples in a packet: %s', (_name, p, want) => {
    expect(opus_samples(Uint8Array.from(p))).toBe(want);
  });

  test('a page without its mark stops the read', async () => {
    const file = bytes(page(1, 0, [head.byteLength], head), 'JUNKJUNKJUNKJUNKJUNKJUNKJUNKJUNK');
    serve(file);
    const s = new ByteStream('/bad.opus', 0, file.byteLength);
    const it = ogg_packets(s);
    expect((await it.next()).value?.data.byteLength).toBe(19);
    await expect(it.next()).rejects.toThrow('not an Ogg page');
  });
});

describe('MP3 frames', () => {
  test.each([
    ['MPEG-1, 128 kbps, 44.1 kHz', [0xff, 0xfb, 0x90, 0x00], { bytes: 417, samples: 1152, rate: 44100, channels: 2 }],
    ['the same with padding', [0xff, 0xfb, 0x92, 0x00], { bytes: 418, samples: 1152, rate: 44100, channels: 2 }],
    ['MPEG-2, 32 kbps, 16 kHz, mono', [0xff, 0xf3, 0x48, 0xc0], { bytes: 144, samples: 576, rate: 16000, channels: 1 }],
    ['MPEG-2.5, 8 kbps, 8 kHz', [0xff, 0xe3, 0x18, 0xc0], { bytes: 72, samples: 576, rate: 8000, channels: 1 }],
    ['layer II is not taken', [0xff, 0xfd, 0x90, 0x00], null],
    ['free bit rate', [0xff, 0xfb, 0x00, 0x00], null],
    ['bad bit rate', [0xff, 0xfb, 0xf0, 0x00], null],
    ['reserved sample rate', [0xff, 0xfb, 0x9c, 0x00], null],
    ['no sync', [0xfe, 0xfb, 0x90, 0x00], null],
  ])('%s', (_name, h, want) => {
    expect(mp3_frame(Uint8Array.from(h))).toEqual(want);
  });

  // MPEG-2 mono frames of 144 bytes; the first byte after the header marks each.
  const frame = (k: number) => bytes([0xff, 0xf3, 0x48, 0xc0], [k], new Uint8Array(139));
  function info() {
    const f = frame(0);
    const at = 4 + 9;
    f.set(bytes('Info', be32(1), be32(3), 'LAME3.100'), at);
    // delay 576, padding 300 at byte 21 of the encoder's part (after 'Info', flags, frames)
    f.set([576 >> 4, ((576 & 15) << 4) | (300 >> 8), 300 & 255], at + 12 + 21);
    return f;
  }

  test('an ID3 tag, stray bytes and a trailing tag around the frames', async () => {
    const id3 = bytes('ID3', [4, 0, 0], [0, 0, 0, 20], new Uint8Array(20));
    const file = bytes(id3, [0xff, 0xf3, 0x00], frame(1), frame(2), [0x00, 0xff], frame(3), 'TAG', new Uint8Array(125));
    serve(file, 100);
    const t = await open_track('/a.mp3', file.byteLength, file.subarray(0, 65536));
    expect(t?.setup).toEqual({ codec: 'mp3', sampleRate: 16000, numberOfChannels: 1 });
    expect(t?.skip).toBeUndefined();
    const got = await collect(t!.packets());
    expect(got.map((p) => [p.data[4], p.data.length, p.timestamp])).toEqual([
      [1, 144, 0],
      [2, 144, 36000],
      [3, 144, 72000],
    ]);
  });

  test('the encoder tag frame is left out and gives the delay and length', async () => {
    const file = bytes(info(), frame(1), frame(2), frame(3));
    expect(mp3_info(info(), mp3_frame(info())!)).toEqual({ frames: 3, delay: 576, padding: 300 });
    serve(file);
    const t = await open_track('/b.mp3', file.byteLength, file.subarray(0, 65536));
    expect([t?.skip, t?.keep]).toEqual([576 + 529, 3 * 576 - 576 - 300]);
    expect((await collect(t!.packets())).map((p) => p.data[4])).toEqual([1, 2, 3]);
  });

  test('bytes that only look like one frame are not taken for MP3', async () => {
    const file = bytes('#!AMR\n', [0xff, 0xf3, 0x48, 0xc0], new Uint8Array(400).fill(0x7c));
    serve(file);
    expect(await open_track('/c.amr', file.byteLength, file.subarray(0, 65536))).toBeNull();
  });
});
