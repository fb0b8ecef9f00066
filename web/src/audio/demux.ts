// Just enough of MP4/m4a, Ogg Opus and MP3 to hand their audio packets, in
// order, to the engine's decoder one at a time.
import { ByteStream, fetch_range } from './bytes';

export interface DecoderSetup {
  codec: string;
  sampleRate: number;
  numberOfChannels: number;
  description?: Uint8Array;
}

// data is a view valid until the next packet is asked for.
export interface Packet {
  data: Uint8Array;
  timestamp: number; // microseconds
}

export interface Track {
  setup: DecoderSetup;
  // Decoded frames to drop at the start (encoder delay) and to keep in all,
  // where the file says; the engine's whole-file decode trims the same.
  skip?: number;
  keep?: number;
  packets(): AsyncGenerator<Packet>;
  // Lets go of what opening the track left open, when its packets are not read.
  close?(): Promise<void>;
}

const tag = (b: Uint8Array, at: number) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
const u16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
const u64 = (b: Uint8Array, at: number) => u32(b, at) * 2 ** 32 + u32(b, at + 4);

// ---- MP4 ----

interface Box {
  type: string;
  body: Uint8Array;
}

// The boxes directly inside b; stops quietly at a box that runs past the end.
function boxes(b: Uint8Array): Box[] {
  const out: Box[] = [];
  for (let at = 0; at + 8 <= b.byteLength;) {
    let size = u32(b, at);
    let head = 8;
    if (size === 1) {
      if (at + 16 > b.byteLength) break;
      size = u64(b, at + 8);
      head = 16;
    } else if (size === 0) {
      size = b.byteLength - at;
    }
    if (size < head || at + size > b.byteLength) break;
    out.push({ type: tag(b, at + 4), body: b.subarray(at + head, at + size) });
    at += size;
  }
  return out;
}

const child = (b: Uint8Array, type: string) => boxes(b).find((x) => x.type === type)?.body;

function path_of(b: Uint8Array | undefined, ...types: string[]): Uint8Array | undefined {
  for (const t of types) b = b && child(b, t);
  return b;
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits.
function descriptor(b: Uint8Array, at: number): { tag: number; body: Uint8Array } | null {
  if (at >= b.byteLength) return null;
  const t = b[at++];
  let len = 0;
  for (let i = 0; i < 4; i++) {
    if (at >= b.byteLength) return null;
    const c = b[at++];
    len = (len << 7) | (c & 0x7f);
    if (!(c & 0x80)) break;
  }
  if (at + len > b.byteLength) return null;
  return { tag: t, body: b.subarray(at, at + len) };
}

// esds → the codec name and the decoder's own setup bytes.
function esds_setup(esds: Uint8Array): { codec: string; config?: Uint8Array } | null {
  const es = descriptor(esds, 4); // after version and flags
  if (!es || es.tag !== 3) return null;
  let at = 3;
  const flags = es.body[2];
  if (flags & 0x80) at += 2;
  if (flags & 0x40) at += 1 + es.body[at];
  if (flags & 0x20) at += 2;
  const dc = descriptor(es.body, at);
  if (!dc || dc.tag !== 4 || dc.body.byteLength < 13) return null;
  const oti = dc.body[0];
  if (oti === 0x69 || oti === 0x6b) return { codec: 'mp3' };
  if (oti !== 0x40 && oti !== 0x66 && oti !== 0x67) return null;
  const dsi = descriptor(dc.body, 13);
  if (!dsi || dsi.tag !== 5 || dsi.body.byteLength < 2) return null;
  let aot = dsi.body[0] >> 3;
  if (aot === 31) aot = 32 + (((dsi.body[0] & 7) << 3) | (dsi.body[1] >> 5));
  return { codec: `mp4a.40.${aot}`, config: dsi.body.slice() };
}

export interface Mp4Track {
  setup: DecoderSetup;
  timescale: number;
  offsets: Float64Array; // per sample, in file order of the table
  sizes: Uint32Array;
  times: Float64Array; // per sample, in timescale units
  skip?: number;
  keep?: number;
}

// The edit list's first real entry: where the sound starts and how long it lasts.
function edit(trak: Uint8Array, moviescale: number, timescale: number, rate: number): { skip?: number; keep?: number } {
  const elst = path_of(trak, 'edts', 'elst');
  if (!elst || elst.byteLength < 8 || !moviescale) return {};
  const v1 = elst[0] === 1;
  const size = v1 ? 20 : 12;
  for (let e = 0, at = 8; e < u32(elst, 4) && at + size <= elst.byteLength; e++, at += size) {
    const duration = v1 ? u64(elst, at) : u32(elst, at);
    const start = v1 ? u64(elst, at + 8) : u32(elst, at + 4);
    if (v1 ? u32(elst, at + 8) === 0xffffffff : start === 0xffffffff) continue; // an empty edit
    return {
      skip: Math.round((start * rate) / timescale),
      keep: duration ? Math.round((duration * rate) / moviescale) : undefined,
    };
  }
  return {};
}

// The first sound track of a moov box's body, or null.
export function mp4_track(moov: Uint8Array): Mp4Track | null {
  const mvhd = child(moov, 'mvhd');
  const scaleAt = mvhd?.[0] === 1 ? 20 : 12;
  const moviescale = mvhd && mvhd.byteLength >= scaleAt + 4 ? u32(mvhd, scaleAt) : 0;
  for (const t of boxes(moov).filter((x) => x.type === 'trak')) {
    const mdia = child(t.body, 'mdia');
    const hdlr = mdia && child(mdia, 'hdlr');
    if (!mdia || !hdlr || hdlr.byteLength < 12 || tag(hdlr, 8) !== 'soun') continue;
    const mdhd = child(mdia, 'mdhd');
    const stbl = path_of(mdia, 'minf', 'stbl');
    if (!mdhd || !stbl) return null;
    const timescale = mdhd[0] === 1 ? u32(mdhd, 20) : u32(mdhd, 12);
    const stsd = child(stbl, 'stsd');
    if (!stsd || stsd.byteLength < 8 + 36) return null;
    const entry = boxes(stsd.subarray(8))[0];
    if (!entry || entry.body.byteLength < 28) return null;
    const channels = u16(entry.body, 16);
    const rate = u32(entry.body, 24) / 65536;
    const esds = entry.type === 'mp4a' ? child(entry.body.subarray(28), 'esds') : undefined;
    const es = esds && esds_setup(esds);
    if (!es || !timescale) return null;
    const setup: DecoderSetup = { codec: es.codec, sampleRate: rate || timescale, numberOfChannels: channels || 1 };
    if (es.config) setup.description = es.config;
    const table = sample_table(stbl);
    return table && { setup, timescale, ...table, ...edit(t.body, moviescale, timescale, setup.sampleRate) };
  }
  return null;
}

function sample_table(stbl: Uint8Array): Omit<Mp4Track, 'setup' | 'timescale'> | null {
  const stsz = child(stbl, 'stsz');
  const stsc = child(stbl, 'stsc');
  const stts = child(stbl, 'stts');
  const stco = child(stbl, 'stco');
  const co64 = child(stbl, 'co64');
  if (!stsz || !stsc || !stts || (!stco && !co64) || stsz.byteLength < 12) return null;
  const fixed = u32(stsz, 4);
  const count = u32(stsz, 8);
  if (!fixed && stsz.byteLength < 12 + 4 * count) return null;
  const sizes = new Uint32Array(count);
  for (let i = 0; i < count; i++) sizes[i] = fixed || u32(stsz, 12 + 4 * i);

  const co = (co64 ?? stco)!;
  const chunks = Math.min(u32(co, 4), Math.floor((co.byteLength - 8) / (co64 ? 8 : 4)));
  const chunkAt = (c: number) => (co64 ? u64(co64, 8 + 8 * c) : u32(co, 8 + 4 * c));
  const runs = Math.min(u32(stsc, 4), Math.floor((stsc.byteLength - 8) / 12));
  const offsets = new Float64Array(count);
  let s = 0;
  for (let r = 0; r < runs && s < count; r++) {
    const first = u32(stsc, 8 + 12 * r) - 1;
    const per = u32(stsc, 12 + 12 * r);
    const next = r + 1 < runs ? u32(stsc, 8 + 12 * (r + 1)) - 1 : chunks;
    for (let c = first; c < next && c < chunks && s < count; c++) {
      let at = chunkAt(c);
      for (let k = 0; k < per && s < count; k++, s++) {
        offsets[s] = at;
        at += sizes[s];
      }
    }
  }
  if (s < count) return null;

  const times = new Float64Array(count);
  const entries = Math.min(u32(stts, 4), Math.floor((stts.byteLength - 8) / 8));
  let t = 0;
  s = 0;
  for (let e = 0; e < entries && s < count; e++) {
    const n = u32(stts, 8 + 8 * e);
    const d = u32(stts, 12 + 8 * e);
    for (let k = 0; k < n && s < count; k++, s++, t += d) times[s] = t;
  }
  for (; s < count; s++) times[s] = t;
  return { offsets, sizes, times };
}

// Finds moov among the top-level boxes by reading their headers only.
async function mp4_open(url: string, size: number): Promise<Track | null> {
  let moov: Uint8Array | null = null;
  for (let at = 0; at + 8 <= size;) {
    const h = await fetch_range(url, at, Math.min(size, at + 16));
    let len = u32(h, 0);
    if (len === 1 && h.byteLength >= 16) len = u64(h, 8);
    else if (len === 0) len = size - at;
    if (len < 8) return null;
    if (tag(h, 4) === 'moov') {
      if (len > 64 << 20 || at + len > size) return null;
      const head = u32(h, 0) === 1 ? 16 : 8;
      moov = (await fetch_range(url, at, at + len)).subarray(head);
      break;
    }
    at += len;
  }
  const t = moov && mp4_track(moov);
  if (!t) return null;
  return {
    setup: t.setup,
    skip: t.skip,
    keep: t.keep,
    async *packets() {
      // Samples in the order they lie in the file, read in one pass.
      const order = Array.from(t.offsets.keys()).sort((a, b) => t.offsets[a] - t.offsets[b]);
      if (order.length === 0) return;
      const last = order[order.length - 1];
      const s = new ByteStream(url, t.offsets[order[0]], Math.min(size, t.offsets[last] + t.sizes[last]));
      try {
        for (const i of order) {
          if (t.offsets[i] < s.pos) continue; // overlapping table entries
          await s.skip(t.offsets[i] - s.pos);
          const data = await s.need(t.sizes[i]);
          if (data.byteLength < t.sizes[i]) return;
          yield { data, timestamp: Math.round((t.times[i] * 1e6) / t.timescale) };
          s.consume(t.sizes[i]);
        }
      } finally {
        await s.close();
      }
    },
  };
}

// ---- Ogg Opus ----

// The packets of one Ogg stream in order (the first logical stream only),
// with the granule position of the page each packet ends on.
export async function* ogg_packets(s: ByteStream): AsyncGenerator<{ data: Uint8Array; granule: number }> {
  let serial: number | null = null;
  let part: Uint8Array | null = null;
  while (s.left >= 27) {
    const h = await s.need(27);
    if (tag(h, 0) !== 'OggS') throw new Error('not an Ogg page');
    const nseg = h[26];
    const granule = u32le(h, 6) + u32le(h, 10) * 2 ** 32;
    const pageSerial = u32le(h, 14);
    const full = await s.need(27 + nseg);
    const lacing = full.slice(27, 27 + nseg);
    const bodyLen = lacing.reduce((a, b) => a + b, 0);
    s.consume(27 + nseg);
    serial ??= pageSerial;
    if (pageSerial !== serial) {
      await s.skip(bodyLen);
      continue;
    }
    const body = await s.need(bodyLen);
    if (body.byteLength < bodyLen) return;
    let at = 0;
    let from = 0;
    for (let i = 0; i < nseg; i++) {
      at += lacing[i];
      if (lacing[i] === 255) continue;
      const piece = body.subarray(from, at);
      const data: Uint8Array = part ? concat(part, piece) : piece;
      part = null;
      from = at;
      yield { data, granule };
    }
    if (from < at) part = part ? concat(part, body.subarray(from, at)) : body.slice(from, at);
    s.consume(bodyLen);
  }
}

const u32le = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) + b[at + 3] * 2 ** 24;

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.byteLength + b.byteLength);
  out.set(a);
  out.set(b, a.byteLength);
  return out;
}

async function ogg_open(url: string, size: number): Promise<Track | null> {
  const s = new ByteStream(url, 0, size);
  const it = ogg_packets(s);
  const first = await it.next();
  const head = first.done ? null : first.value.data;
  if (!head || head.byteLength < 19 || String.fromCharCode(...head.subarray(0, 8)) !== 'OpusHead') {
    await s.close();
    return null;
  }
  const setup: DecoderSetup = {
    codec: 'opus',
    sampleRate: 48000,
    numberOfChannels: head[9] || 1,
    description: head.slice(),
  };
  return {
    setup,
    close: () => s.close(),
    async *packets() {
      try {
        let n = 0;
        let t = 0;
        for await (const p of it) {
          if (n++ === 0) continue; // OpusTags
          if (p.data.byteLength === 0) continue;
          yield { data: p.data, timestamp: Math.round((t * 1e6) / 48000) };
          t += opus_samples(p.data);
        }
      } finally {
        await s.close();
      }
    },
  };
}

// Samples at 48 kHz in one Opus packet, from its table of contents byte.
export function opus_samples(p: Uint8Array): number {
  const config = p[0] >> 3;
  const frame =
    config < 12
      ? [480, 960, 1920, 2880][config & 3]
      : config < 16
        ? [480, 960][config & 1]
        : [120, 240, 480, 960][config & 3];
  const code = p[0] & 3;
  const frames = code === 0 ? 1 : code === 3 ? (p[1] ?? 0) & 0x3f : 2;
  return frame * frames;
}

// ---- MP3 ----

const MP3_RATES = [44100, 48000, 32000];
const MP3_KBPS = [
  [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320], // MPEG-1
  [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160], // MPEG-2 and 2.5
];

export interface Mp3Frame {
  bytes: number;
  samples: number;
  rate: number;
  channels: number;
}

// A layer III frame header at b[0..3], or null.
export function mp3_frame(b: Uint8Array): Mp3Frame | null {
  if (b.byteLength < 4 || b[0] !== 0xff || (b[1] & 0xe0) !== 0xe0) return null;
  const version = (b[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
  if (version === 1 || ((b[1] >> 1) & 3) !== 1) return null;
  const bitrate = b[2] >> 4;
  const rateIndex = (b[2] >> 2) & 3;
  if (bitrate === 0 || bitrate === 15 || rateIndex === 3) return null;
  const mpeg1 = version === 3;
  const rate = MP3_RATES[rateIndex] / (mpeg1 ? 1 : version === 2 ? 2 : 4);
  const kbps = MP3_KBPS[mpeg1 ? 0 : 1][bitrate];
  const pad = (b[2] >> 1) & 1;
  const samples = mpeg1 ? 1152 : 576;
  return {
    bytes: Math.floor(((samples / 8) * kbps * 1000) / rate) + pad,
    samples,
    rate,
    channels: b[3] >> 6 === 3 ? 1 : 2,
  };
}

function id3_length(b: Uint8Array): number {
  if (b.byteLength < 10 || b[0] !== 0x49 || b[1] !== 0x44 || b[2] !== 0x33) return 0;
  return (
    10 + (((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f)) + (b[5] & 0x10 ? 10 : 0)
  );
}

// The start of two frames in a row, so a stray sync pattern is not taken.
function mp3_sync(b: Uint8Array, from: number): number {
  for (let at = from; at + 4 <= b.byteLength; at++) {
    const f = mp3_frame(b.subarray(at));
    if (!f) continue;
    const n = mp3_frame(b.subarray(at + f.bytes));
    if (n && n.rate === f.rate) return at;
  }
  return -1;
}

// The encoder's tag in a first frame that holds no sound: its frame count
// and the delay and padding to trim, in samples.
export function mp3_info(frame: Uint8Array, f: Mp3Frame): { frames: number; delay: number; padding: number } | null {
  const mpeg1 = f.samples === 1152;
  const at = 4 + (mpeg1 ? (f.channels === 1 ? 17 : 32) : f.channels === 1 ? 9 : 17);
  if (frame.byteLength < at + 8) return null;
  const id = tag(frame, at);
  if (id !== 'Xing' && id !== 'Info') return null;
  const flags = u32(frame, at + 4);
  let p = at + 8;
  const frames = flags & 1 ? u32(frame, p) : 0;
  p += (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  // The encoder's extension: its name, then at byte 21 two 12-bit counts.
  if (p + 24 > frame.byteLength || !/^[A-Za-z]{4}/.test(String.fromCharCode(...frame.subarray(p, p + 4))))
    return { frames, delay: 0, padding: 0 };
  const delay = (frame[p + 21] << 4) | (frame[p + 22] >> 4);
  const padding = ((frame[p + 22] & 15) << 8) | frame[p + 23];
  return { frames, delay, padding };
}

// The engine's decoder brings its own 529 samples of delay on top of the encoder's.
const MP3_DECODER_DELAY = 529;

async function mp3_open(url: string, size: number, head: Uint8Array): Promise<Track | null> {
  let start = mp3_sync(head, id3_length(head));
  const f = start < 0 ? null : mp3_frame(head.subarray(start));
  if (!f) return null;
  const info = mp3_info(head.subarray(start, start + f.bytes), f);
  let skip: number | undefined;
  let keep: number | undefined;
  if (info) {
    start += f.bytes; // the tag's frame is not sound
    skip = info.delay + MP3_DECODER_DELAY;
    if (info.frames) keep = info.frames * f.samples - info.delay - info.padding;
  }
  return {
    setup: { codec: 'mp3', sampleRate: f.rate, numberOfChannels: f.channels },
    skip,
    keep,
    async *packets() {
      const s = new ByteStream(url, start, size);
      try {
        let t = 0;
        while (s.left >= 4) {
          const fr = mp3_frame(await s.need(4));
          if (!fr || fr.rate !== f.rate) {
            s.consume(1); // lost sync (or a trailing tag): look further
            continue;
          }
          const data = await s.need(fr.bytes);
          if (data.byteLength < fr.bytes) return;
          yield { data, timestamp: Math.round((t * 1e6) / fr.rate) };
          t += fr.samples;
          s.consume(fr.bytes);
        }
      } finally {
        await s.close();
      }
    },
  };
}

// The audio track of a recording this module can read, from its first bytes; null otherwise.
export async function open_track(url: string, size: number, head: Uint8Array): Promise<Track | null> {
  if (head.byteLength >= 8 && tag(head, 4) === 'ftyp') return mp4_open(url, size);
  if (head.byteLength >= 4 && tag(head, 0) === 'OggS') return ogg_open(url, size);
  return mp3_open(url, size, head);
}
