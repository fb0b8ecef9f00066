// The waveform's 240 bars, from the page's own decoding of the recording.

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
  const tag = (at: number) => String.fromCharCode(v.getUint8(at), v.getUint8(at + 1), v.getUint8(at + 2), v.getUint8(at + 3));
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
      return { dataOffset, frames: Math.floor(bytes / block), channels: fmt.channels, bits: fmt.bits as WavLayout['bits'], float };
    }
    at += 8 + size + (size % 2);
  }
  return null;
}

function sample_at(v: DataView, at: number, w: WavLayout): number {
  switch (w.bits) {
    case 8: return (v.getUint8(at) - 128) / 128;
    case 16: return v.getInt16(at, true) / 32768;
    case 24: return ((v.getUint8(at) | (v.getUint8(at + 1) << 8) | (v.getInt8(at + 2) << 16))) / 8388608;
    default: return w.float ? v.getFloat32(at, true) : v.getInt32(at, true) / 2147483648;
  }
}

const CHUNK_BYTES = 1 << 20;

function total_size(res: Response): number | null {
  const m = /\/(\d+)\s*$/.exec(res.headers.get('content-range') ?? '');
  return m ? Number(m[1]) : null;
}

// A WAV is read a megabyte at a time straight from its samples (first
// channel), so memory stays flat however long the call is.
async function wav_peaks(url: string, w: WavLayout, n: number): Promise<number[]> {
  const block = w.channels * (w.bits / 8);
  const d = w.frames;
  if (d === 0) return [];
  const raw = new Array<number>(n).fill(0);
  let f = 0;
  let end = Math.floor(d / n);
  const framesPerChunk = Math.max(1, Math.floor(CHUNK_BYTES / block));
  for (let first = 0; first < d; first += framesPerChunk) {
    const count = Math.min(framesPerChunk, d - first);
    const from = w.dataOffset + first * block;
    const res = await fetch(url, { headers: { Range: `bytes=${from}-${from + count * block - 1}` } });
    if (res.status !== 206) throw new Error(`HTTP ${res.status}`);
    const v = new DataView(await res.arrayBuffer());
    if (v.byteLength < count * block) throw new Error('short read');
    for (let k = 0; k < count; k++) {
      const i = first + k;
      while (i >= end) end = Math.floor(((++f) + 1) * d / n);
      const a = Math.abs(sample_at(v, k * block, w));
      if (a > raw[f]) raw[f] = a;
    }
  }
  const top = Math.max(...raw);
  return top === 0 ? raw : raw.map((x) => x / top);
}

// WAV files are read in pieces; anything else is fetched whole and decoded
// at WAVE_RATE (the web engine still decodes at the file's own rate on the way).
export async function load_peaks(url: string, rate: number = WAVE_RATE, n: number = PEAK_COUNT): Promise<number[]> {
  const head = await fetch(url, { headers: { Range: 'bytes=0-65535' } });
  if (!head.ok) throw new Error(`HTTP ${head.status}`);
  const headBytes = await head.arrayBuffer();
  const size = head.status === 206 ? total_size(head) : headBytes.byteLength;
  const w = size === null ? null : wav_layout(headBytes, size);
  if (w) return wav_peaks(url, w, n);
  let data: ArrayBuffer | null = headBytes;
  if (head.status !== 200) {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    data = await res.arrayBuffer();
  }
  const ctx = new OfflineAudioContext(1, 1, rate);
  const audio = await ctx.decodeAudioData(data);
  data = null;
  return peaks_of(audio.getChannelData(0), n);
}
