import { describe, expect, test, vi } from 'vitest';
import { load_peaks, PeakTable, peaks_of, wav_layout } from './peaks';

test('peaks: loudest bucket is 1, buckets of a short recording that get no samples are 0', () => {
  const p = peaks_of(new Float32Array([0.1, -0.5, 0.25]));
  expect(p).toHaveLength(240);
  expect(p[0]).toBe(0); // floor(0*3/240)..floor(1*3/240) is empty
  expect(p.filter((v) => v > 0).map((v) => v.toFixed(2))).toEqual(['0.20', '1.00', '0.50']);
});

test('peaks: silence gives 240 zeros, nothing gives none', () => {
  expect(peaks_of(new Float32Array(1000))).toEqual(new Array(240).fill(0));
  expect(peaks_of(new Float32Array(0))).toEqual([]);
});

test('peaks: each bucket takes its own range', () => {
  const s = new Float32Array(480);
  s[2] = -0.8; // bucket 1
  s[479] = 0.4; // bucket 239
  const p = peaks_of(s);
  expect([p[0], p[1], p[2], p[239]]).toEqual([0, 1, 0, 0.5]);
});

// A WAV in memory and a fetch that serves byte ranges of it as the back end does.
function wav(samples: number[][], bits: 8 | 16 | 32, float = false): ArrayBuffer {
  const channels = samples.length;
  const frames = samples[0].length;
  const bps = bits / 8;
  const buf = new ArrayBuffer(44 + 10 + frames * channels * bps);
  const v = new DataView(buf);
  const put = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  put(0, 'RIFF');
  v.setUint32(4, buf.byteLength - 8, true);
  put(8, 'WAVE');
  put(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, float ? 3 : 1, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, 8000, true);
  v.setUint32(28, 8000 * channels * bps, true);
  v.setUint16(32, channels * bps, true);
  v.setUint16(34, bits, true);
  put(36, 'LIST');
  v.setUint32(40, 2, true); // an odd chunk before the samples
  put(46, 'data');
  v.setUint32(50, frames * channels * bps, true);
  let at = 54;
  for (let i = 0; i < frames; i++)
    for (let c = 0; c < channels; c++, at += bps) {
      const x = samples[c][i];
      if (float) v.setFloat32(at, x, true);
      else if (bits === 8) v.setUint8(at, Math.round(x * 127) + 128);
      else if (bits === 16) v.setInt16(at, Math.round(x * 32767), true);
      else v.setInt32(at, Math.round(x * 2147483647), true);
    }
  return buf;
}

function serve(file: ArrayBuffer) {
  const ranges: string[] = [];
  const fetch = async (_url: string, init?: { headers?: Record<string, string> }) => {
    const r = init?.headers?.Range;
    if (!r) return new Response(file.slice(0), { status: 200 });
    ranges.push(r);
    const [, a, b] = /bytes=(\d+)-(\d+)/.exec(r)!;
    const last = Math.min(Number(b), file.byteLength - 1);
    return new Response(file.slice(Number(a), last + 1), {
      status: 206,
      headers: { 'content-range': `bytes ${a}-${last}/${file.byteLength}` },
    });
  };
  return { fetch, ranges };
}

describe('WAV files are read in pieces, first channel only', () => {
  const wave = (n: number, k: number) => Array.from({ length: n }, (_, i) => Math.sin(i / k) * ((i % 7000) / 7000));
  test.each([
    ['16-bit mono, longer than the read window', [wave(700_000, 13)], 16 as const, false],
    [
      '16-bit stereo: the second channel is ignored',
      [wave(3000, 5), wave(3000, 5).map(() => 0.99)],
      16 as const,
      false,
    ],
    ['8-bit', [wave(5000, 3)], 8 as const, false],
    ['32-bit float', [wave(5000, 3)], 32 as const, true],
    ['shorter than 240 frames', [[0.5, -0.25, 0.1]], 16 as const, false],
  ])('%s', async (_name, samples, bits, float) => {
    const file = wav(samples, bits, float);
    const s = serve(file);
    vi.stubGlobal('fetch', s.fetch);
    try {
      const got = await load_peaks('/local-file?path=x.wav');
      const want = peaks_of(new Float32Array(samples[0]));
      expect(got).toHaveLength(240);
      got.forEach((g, i) => expect(Math.abs(g - want[i])).toBeLessThan(bits === 8 ? 0.02 : 0.001));
      // The head, then the samples in bounded ranges; never the whole file.
      expect(s.ranges.length).toBe(1 + Math.ceil((file.byteLength - 54) / (8 << 20)));
      expect(s.ranges.every((r) => /^bytes=\d+-\d+$/.test(r))).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test('a file that is not WAV is left to the decoder; a refused range fails the load', async () => {
    expect(wav_layout(new TextEncoder().encode('ID3\u0004xxxxxxxxxxxxxxxx').buffer, 100)).toBeNull();
    const s = serve(wav([wave(2000, 4)], 16));
    vi.stubGlobal('fetch', async (url: string, init?: { headers?: Record<string, string> }) =>
      init?.headers?.Range?.startsWith('bytes=0-') ? s.fetch(url, init) : new Response('', { status: 404 }),
    );
    try {
      await expect(load_peaks('/x.wav')).rejects.toThrow('HTTP 404');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('peaks of a stream whose length is known at its end', () => {
  const shaped = (n: number) =>
    Float32Array.from({ length: n }, (_, i) => Math.sin(i / 7) * (0.1 + ((i * 13) % 100_003) / 100_003));
  test.each([
    ['shorter than the table: the same as the whole-array peaks', 50_000, 0],
    ['long enough for the blocks to double twice', 300_000, 0.02],
    ['fewer samples than bars', 100, 0],
  ])('%s', (_name, n, tolerance) => {
    const s = shaped(n);
    const t = new PeakTable();
    for (let at = 0; at < n; at += 1021) t.add(s.subarray(at, Math.min(n, at + 1021)));
    const want = peaks_of(s);
    const got = t.peaks();
    expect(got).toHaveLength(240);
    got.forEach((g, i) => expect(Math.abs(g - want[i])).toBeLessThanOrEqual(tolerance));
  });

  test('nothing gives none', () => {
    expect(new PeakTable().peaks()).toEqual([]);
  });
});

// An engine decoder stand-in: each packet becomes 576 frames whose channels
// all hold the packet's fifth byte / 100. Like the desktop engine, it copies
// out 16-bit integers, and a copy into floats is a fault (that engine's web
// process dies of one); `floatsOnly` is an engine that converts only to floats.
function fake_codecs(opts: { supported?: boolean; failAt?: number; mute?: boolean; floatsOnly?: boolean } = {}) {
  const decoded: number[] = [];
  const floatCopies: number[] = [];
  class Chunk {
    data: Uint8Array;
    constructor(init: { data: Uint8Array }) {
      this.data = init.data.slice();
    }
  }
  class Decoder extends EventTarget {
    state = 'unconfigured';
    decodeQueueSize = 0;
    channels = 1;
    constructor(private init: { output: (a: unknown) => void; error: (e: unknown) => void }) {
      super();
    }
    static async isConfigSupported() {
      return { supported: opts.supported ?? true };
    }
    configure(c: { numberOfChannels: number }) {
      this.state = 'configured';
      this.channels = c.numberOfChannels;
    }
    decode(chunk: Chunk) {
      const v = chunk.data[4] / 100;
      decoded.push(chunk.data[4]);
      if (decoded.length === opts.failAt) {
        queueMicrotask(() => this.init.error(new Error('decode failed')));
        return;
      }
      if (opts.mute) return;
      const channels = this.channels;
      this.init.output({
        numberOfFrames: 576,
        numberOfChannels: channels,
        copyTo: (dest: Int16Array | Float32Array, o: { planeIndex: number; format: string }) => {
          if (o.planeIndex >= channels) throw new RangeError('no such plane');
          if (o.format === 's16-planar' && !opts.floatsOnly && dest instanceof Int16Array) {
            dest.fill(Math.round(v * 32767), 0, 576);
          } else if (o.format === 'f32-planar' && dest instanceof Float32Array) {
            if (!opts.floatsOnly) floatCopies.push(chunk.data[4]);
            dest.fill(v, 0, 576);
          } else {
            throw new DOMException(`no copy to ${o.format}`, 'NotSupportedError');
          }
        },
        close: () => undefined,
      });
    }
    async flush() {}
    close() {
      this.state = 'closed';
    }
  }
  vi.stubGlobal('AudioDecoder', Decoder);
  vi.stubGlobal('EncodedAudioChunk', Chunk);
  return { decoded, floatCopies };
}

describe('compressed files through the engine decoder, a packet at a time', () => {
  const be32 = (n: number) => [n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255];
  // MPEG-2 layer III frames of 144 bytes (16 kHz, 576 samples) whose fifth byte is their level.
  const frame = (level: number, stereo = false) => {
    const f = new Uint8Array(144);
    f.set([0xff, 0xf3, 0x48, stereo ? 0x00 : 0xc0, level]);
    return f;
  };
  const levels = Array.from({ length: 100 }, (_, i) => 1 + ((i * 37) % 97));
  const file = (opts: { info?: boolean; stereo?: boolean } = {}) => {
    const parts = levels.map((l) => frame(l, opts.stereo));
    if (opts.info) {
      const tag = frame(0, opts.stereo);
      const at = 4 + (opts.stereo ? 17 : 9);
      tag.set(
        [...'Info'].map((c) => c.charCodeAt(0)),
        at,
      );
      tag.set(be32(1), at + 4);
      tag.set(be32(levels.length), at + 8);
      tag.set(
        [...'LAME3.100'].map((c) => c.charCodeAt(0)),
        at + 12,
      );
      tag.set([1000 >> 4, ((1000 & 15) << 4) | 0, 200], at + 12 + 21); // delay 1000, padding 200
      parts.unshift(tag);
    }
    const out = new Uint8Array(parts.length * 144);
    parts.forEach((p, i) => out.set(p, i * 144));
    return out.buffer;
  };
  // What the whole decode would hold: each frame's level for 576 samples, trimmed.
  const expected = (skip: number, keep: number) => {
    const all = new Float32Array(levels.length * 576);
    levels.forEach((l, i) => all.fill(l / 100, i * 576, (i + 1) * 576));
    return peaks_of(all.subarray(skip, skip + keep));
  };

  test.each([
    ['mono', {}, {}, 0, levels.length * 576],
    ['stereo mixed to one', { stereo: true }, {}, 0, levels.length * 576],
    ['encoder delay and padding trimmed', { info: true }, {}, 1000 + 529, levels.length * 576 - 1000 - 200],
    ['stereo, an engine that copies out only floats', { stereo: true }, { floatsOnly: true }, 0, levels.length * 576],
  ])('%s', async (_name, opts, engine, skip, keep) => {
    const { decoded, floatCopies } = fake_codecs(engine);
    const s = serve(file(opts));
    vi.stubGlobal('fetch', s.fetch);
    const got = await load_peaks('/local-file?path=a.mp3');
    expect(decoded).toHaveLength(levels.length);
    expect(floatCopies).toEqual([]);
    const want = expected(skip, keep);
    got.forEach((g, i) => expect(g).toBeCloseTo(want[i], 4));
    expect(s.ranges.every((r) => /^bytes=\d+-\d+$/.test(r))).toBe(true);
    vi.unstubAllGlobals();
  });

  test.each([
    ['the engine lacks the codec', { supported: false }],
    ['the decoder fails on the way', { failAt: 60 }],
    ['the decoder gives nothing back', { mute: true }],
  ])('%s: the file is decoded whole instead', async (_name, opts) => {
    fake_codecs(opts);
    const s = serve(file());
    vi.stubGlobal('fetch', s.fetch);
    const whole = vi.fn(async (data: ArrayBuffer) => {
      expect(data.byteLength).toBe(levels.length * 144);
      return { getChannelData: () => Float32Array.from([0.5, 1, 0.25]) };
    });
    vi.stubGlobal(
      'OfflineAudioContext',
      class {
        decodeAudioData = whole;
      },
    );
    try {
      const got = await load_peaks('/local-file?path=a.mp3');
      expect(whole).toHaveBeenCalledOnce();
      expect(got).toEqual(peaks_of(Float32Array.from([0.5, 1, 0.25])));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
