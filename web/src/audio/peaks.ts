// The waveform's 240 bars, from the page's own decoding of the recording.
import { ByteStream, total_size } from './bytes';
import { open_track, type Track } from './demux';

export const PEAK_COUNT = 240;
// Decoding straight to a low rate keeps an 80-minute call in tens of MB;
// 240 bars need nothing finer.
export const WAVE_RATE = 3000;

// Largest absolute sample per bucket, scaled so the loudest bucket is 1.
export function peaks_of(samples: Float32Array, n: number = PEAK_COUNT): number[] {
  const d = samples.length;
  if (d === 0) return [];
  const out = new Array<number>(n).fill(0);
  let top = 0;
  for (let f = 0; f < n; f++) {
    const from = Math.floor((f * d) / n);
    const to = Math.floor(((f + 1) * d) / n);
    let m = 0;
    for (let i = from; i < to; i++) {
      const v = Math.abs(samples[i]);
      if (v > m) m = v;
    }
    out[f] = m;
    if (m > top) top = m;
  }
  if (top === 0) return out;
  return out.map((v) => v / top);
}

export interface WavLayout {
  dataOffset: number;
  frames: number;
  channels: number;
  bits: 8 | 16 | 24 | 32;
  float: boolean;
}

// The layout of a PCM or float WAV from its first bytes; null for anything else.
export function wav_layout(head: ArrayBuffer, fileSize: number): WavLayout | null {
  const v = new DataView(head);
  const tag = (at: number) =>
    String.fromCharCode(v.getUint8(at), v.getUint8(at + 1), v.getUint8(at + 2), v.getUint8(at + 3));
  if (v.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let fmt: { format: number; channels: number; bits: number } | null = null;
  for (let at = 12; at + 8 <= v.byteLength;) {
    const id = tag(at);
    const size = v.getUint32(at + 4, true);
    if (id === 'fmt ' && at + 24 <= v.byteLength) {
      let format = v.getUint16(at + 8, true);
      if (format === 0xfffe && at + 34 <= v.byteLength) format = v.getUint16(at + 32, true);
      fmt = { format, channels: v.getUint16(at + 10, true), bits: v.getUint16(at + 22, true) };
    } else if (id === 'data') {
      if (!fmt || fmt.channels < 1) return null;
      const float = fmt.format === 3;
      if (!(fmt.format === 1 || (float && fmt.bits === 32)) || ![8, 16, 24, 32].includes(fmt.bits)) return null;
      const dataOffset = at + 8;
      const avail = Math.max(0, fileSize - dataOffset);
      const bytes = size === 0 || size === 0xffffffff ? avail : Math.min(size, avail);
      const block = fmt.channels * (fmt.bits / 8);
      return {
        dataOffset,
        frames: Math.floor(bytes / block),
        channels: fmt.channels,
        bits: fmt.bits as WavLayout['bits'],
        float,
      };
    }
    at += 8 + size + (size % 2);
  }
  return null;
}

function sample_at(v: DataView, at: number, w: WavLayout): number {
  switch (w.bits) {
    case 8:
      return (v.getUint8(at) - 128) / 128;
    case 16:
      return v.getInt16(at, true) / 32768;
    case 24:
      return (v.getUint8(at) | (v.getUint8(at + 1) << 8) | (v.getInt8(at + 2) << 16)) / 8388608;
    default:
      return w.float ? v.getFloat32(at, true) : v.getInt32(at, true) / 2147483648;
  }
}

// Peaks of a stream of samples whose length is known only at its end: the
// largest value of each block of `block` samples, blocks doubling (and
// merging pairwise) whenever the table fills, so its size stays fixed.
export class PeakTable {
  private maxes = new Float32Array(1 << 16);
  private used = 0;
  private block = 1;
  private inBlock = 0;
  private current = 0;
  samples = 0;

  add(s: Float32Array, count: number = s.length): void {
    let m = this.current;
    let k = this.inBlock;
    for (let i = 0; i < count; i++) {
      const v = Math.abs(s[i]);
      if (v > m) m = v;
      if (++k === this.block) {
        if (this.used === this.maxes.length) {
          // The finished block becomes the first half of a block twice as long.
          this.merge();
        } else {
          this.maxes[this.used++] = m;
          m = 0;
          k = 0;
        }
      }
    }
    this.current = m;
    this.inBlock = k;
    this.samples += count;
  }

  private merge() {
    const half = this.used / 2;
    for (let j = 0; j < half; j++) this.maxes[j] = Math.max(this.maxes[2 * j], this.maxes[2 * j + 1]);
    this.maxes.fill(0, half);
    this.used = half;
    this.block *= 2;
  }

  // Each bucket takes the blocks that start in its `peaks_of` range.
  peaks(n: number = PEAK_COUNT): number[] {
    const d = this.samples;
    if (d === 0) return [];
    const out = new Array<number>(n).fill(0);
    const blocks = this.used + (this.inBlock > 0 ? 1 : 0);
    for (let j = 0; j < blocks; j++) {
      const m = j < this.used ? this.maxes[j] : this.current;
      const i = j * this.block;
      let f = Math.min(n - 1, Math.floor((i * n) / d));
      while (f + 1 < n && Math.floor(((f + 1) * d) / n) <= i) f++;
      while (f > 0 && Math.floor((f * d) / n) > i) f--;
      if (m > out[f]) out[f] = m;
    }
    const top = Math.max(...out);
    return top === 0 ? out : out.map((v) => v / top);
  }
}

// A WAV is read straight from its samples (first channel) as it arrives, so
// memory stays flat however long the call is.
async function wav_peaks(url: string, w: WavLayout, n: number): Promise<number[]> {
  const block = w.channels * (w.bits / 8);
  const d = w.frames;
  if (d === 0) return [];
  const raw = new Array<number>(n).fill(0);
  let f = 0;
  let end = Math.floor(d / n);
  const s = new ByteStream(url, w.dataOffset, w.dataOffset + d * block);
  try {
    for (let i = 0; i < d;) {
      const piece = await s.need(Math.min(s.left, WAV_PIECE - (WAV_PIECE % block)));
      const count = Math.floor(piece.byteLength / block);
      if (count === 0) throw new Error('short read');
      const v = new DataView(piece.buffer, piece.byteOffset, piece.byteLength);
      for (let k = 0; k < count; k++, i++) {
        while (i >= end) end = Math.floor(((++f + 1) * d) / n);
        const a = Math.abs(sample_at(v, k * block, w));
        if (a > raw[f]) raw[f] = a;
      }
      s.consume(count * block);
    }
  } finally {
    await s.close();
  }
  const top = Math.max(...raw);
  return top === 0 ? raw : raw.map((x) => x / top);
}

const WAV_PIECE = 64 << 10;

// The engine's piecewise audio decoder, as far as it is used here (not in
// every engine, and not yet in the DOM types this build uses).
interface DecodedAudio {
  numberOfFrames: number;
  numberOfChannels: number;
  copyTo(dest: Int16Array | Float32Array, options: { planeIndex: number; format: 's16-planar' | 'f32-planar' }): void;
  close(): void;
}
interface DecoderConfig {
  codec: string;
  sampleRate: number;
  numberOfChannels: number;
  description?: Uint8Array;
}
interface AudioDecoderLike extends EventTarget {
  readonly state: string;
  readonly decodeQueueSize: number;
  configure(c: DecoderConfig): void;
  decode(chunk: unknown): void;
  flush(): Promise<void>;
  close(): void;
}
interface Codecs {
  AudioDecoder: {
    new (init: { output: (a: DecodedAudio) => void; error: (e: unknown) => void }): AudioDecoderLike;
    isConfigSupported(c: DecoderConfig): Promise<{ supported?: boolean }>;
  };
  EncodedAudioChunk: new (init: { type: 'key'; timestamp: number; data: Uint8Array }) => unknown;
}
const codecs = () =>
  typeof (globalThis as { AudioDecoder?: unknown }).AudioDecoder === 'function'
    ? (globalThis as unknown as Codecs)
    : null;

// Adds one channel of a decoded piece, times `scale`, into `into`. The
// samples are copied out as 16-bit integers: the desktop web engine frees
// memory that is not its own on any copy into 32-bit floats (its web process
// dies at the first m4a or Opus piece), while its integer copies are sound,
// and 16 bits are far finer than 240 bars need. An engine that refuses the
// integer copy (some convert only to floats) gets floats from then on.
type PlaneCopy = (a: DecodedAudio, plane: number, frames: number, into: Float32Array, scale: number) => void;

function plane_copier(): PlaneCopy {
  let ints = new Int16Array(0);
  let floats: Float32Array | null = null;
  return (a, plane, frames, into, scale) => {
    if (!floats) {
      if (ints.length < frames) ints = new Int16Array(frames);
      try {
        a.copyTo(ints, { planeIndex: plane, format: 's16-planar' });
        const k = scale / 32768;
        for (let i = 0; i < frames; i++) into[i] += ints[i] * k;
        return;
      } catch {
        floats = new Float32Array(0);
      }
    }
    if (floats.length < frames) floats = new Float32Array(frames);
    a.copyTo(floats, { planeIndex: plane, format: 'f32-planar' });
    for (let i = 0; i < frames; i++) into[i] += floats[i] * scale;
  };
}

// Hands the track's packets to the engine's decoder one at a time, folding
// each decoded piece into the peaks (channels mixed to one as the fallback
// decode does) and letting it go at once. Null when the engine lacks the codec.
async function decoded_peaks(api: Codecs, track: Track, n: number): Promise<number[] | null> {
  const { setup } = track;
  const config: DecoderConfig = {
    codec: setup.codec,
    sampleRate: setup.sampleRate,
    numberOfChannels: setup.numberOfChannels,
  };
  if (setup.description) config.description = setup.description;
  if (!(await api.AudioDecoder.isConfigSupported(config)).supported) {
    await track.close?.();
    return null;
  }
  const table = new PeakTable();
  let mix = new Float32Array(0);
  let failed: unknown = null;
  const copy = plane_copier();
  const skip = track.skip ?? 0;
  const keep = track.keep ?? Infinity;
  let seen = 0;
  let wake: (() => void) | null = null;
  const decoder = new api.AudioDecoder({
    output: (a) => {
      try {
        const frames = a.numberOfFrames;
        const ch = a.numberOfChannels;
        if (mix.length < frames) mix = new Float32Array(frames);
        mix.fill(0, 0, frames);
        for (let c = 0; c < ch; c++) copy(a, c, frames, mix, 1 / ch);
        // Only the part of the piece inside [skip, skip + keep) counts.
        const from = Math.min(frames, Math.max(0, skip - seen));
        const to = Math.min(frames, keep - seen + skip);
        seen += frames;
        if (to > from) table.add(from === 0 ? mix : mix.subarray(from), to - from);
      } catch (e) {
        failed ??= e;
      } finally {
        a.close();
      }
    },
    error: (e) => {
      failed ??= e;
      wake?.();
    },
  });
  decoder.addEventListener('dequeue', () => wake?.());
  try {
    decoder.configure(config);
    for await (const p of track.packets()) {
      if (failed) throw failed;
      decoder.decode(new api.EncodedAudioChunk({ type: 'key', timestamp: p.timestamp, data: p.data }));
      while (decoder.decodeQueueSize > 8 && !failed) await new Promise<void>((r) => (wake = r));
      wake = null;
    }
    await decoder.flush();
    if (failed) throw failed;
  } finally {
    if (decoder.state !== 'closed') decoder.close();
  }
  // Nothing decoded (a fragmented MP4, say): leave it to the whole-file decode.
  return table.samples > 0 ? table.peaks(n) : null;
}

async function full_decode(url: string, head: ArrayBuffer | null, rate: number, n: number): Promise<number[]> {
  let data = head;
  if (!data) {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    data = await res.arrayBuffer();
  }
  const ctx = new OfflineAudioContext(1, 1, rate);
  const audio = await ctx.decodeAudioData(data);
  data = null;
  return peaks_of(audio.getChannelData(0), n);
}

// WAV files are read as they arrive; MP4/m4a, Ogg Opus and MP3 are decoded
// a packet at a time where the engine has a decoder for them; anything else
// is fetched whole and decoded at `rate` (the engine decodes it at the
// file's own rate on the way, so that one costs memory).
export async function load_peaks(url: string, rate: number = WAVE_RATE, n: number = PEAK_COUNT): Promise<number[]> {
  const head = await fetch(url, { headers: { Range: 'bytes=0-65535' } });
  if (!head.ok) throw new Error(`HTTP ${head.status}`);
  const headBytes = await head.arrayBuffer();
  if (head.status !== 206) return full_decode(url, headBytes, rate, n);
  const size = total_size(head);
  if (size === null) return full_decode(url, null, rate, n);
  const w = wav_layout(headBytes, size);
  if (w) return wav_peaks(url, w, n);
  const api = codecs();
  if (api) {
    try {
      const track = await open_track(url, size, new Uint8Array(headBytes));
      const p = track && (await decoded_peaks(api, track, n));
      if (p) return p;
    } catch (e) {
      if (e instanceof Error && /^HTTP /.test(e.message)) throw e;
      // A file the reader or the decoder did not take: the engine decodes it whole.
    }
  }
  return full_decode(url, null, rate, n);
}
