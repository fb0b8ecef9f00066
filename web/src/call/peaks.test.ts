import { describe, expect, test, vi } from 'vitest';
import { load_peaks, peaks_of, wav_layout } from './peaks';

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
  put(0, 'RIFF'); v.setUint32(4, buf.byteLength - 8, true); put(8, 'WAVE');
  put(12, 'fmt '); v.setUint32(16, 16, true); v.setUint16(20, float ? 3 : 1, true); v.setUint16(22, channels, true);
  v.setUint32(24, 8000, true); v.setUint32(28, 8000 * channels * bps, true); v.setUint16(32, channels * bps, true); v.setUint16(34, bits, true);
  put(36, 'LIST'); v.setUint32(40, 2, true); // an odd chunk before the samples
  put(46, 'data'); v.setUint32(50, frames * channels * bps, true);
  let at = 54;
  for (let i = 0; i < frames; i++) for (let c = 0; c < channels; c++, at += bps) {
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
      status: 206, headers: { 'content-range': `bytes ${a}-${last}/${file.byteLength}` },
    });
  };
  return { fetch, ranges };
}

describe('WAV files are read in pieces, first channel only', () => {
  const wave = (n: number, k: number) => Array.from({ length: n }, (_, i) => Math.sin(i / k) * ((i % 7000) / 7000));
  test.each([
    ['16-bit mono, several pieces', [wave(700_000, 13)], 16 as const, false],
    ['16-bit stereo: the second channel is ignored', [wave(3000, 5), wave(3000, 5).map(() => 0.99)], 16 as const, false],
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
      expect(s.ranges.length).toBe(1 + Math.ceil((file.byteLength - 54) / (1 << 20)));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test('a file that is not WAV is left to the decoder; a refused range fails the load', async () => {
    expect(wav_layout(new TextEncoder().encode('ID3\u0004xxxxxxxxxxxxxxxx').buffer, 100)).toBeNull();
    const s = serve(wav([wave(2000, 4)], 16));
    vi.stubGlobal('fetch', async (url: string, init?: { headers?: Record<string, string> }) =>
      (init?.headers?.Range?.startsWith('bytes=0-') ? s.fetch(url, init) : new Response('', { status: 404 })));
    try {
      await expect(load_peaks('/x.wav')).rejects.toThrow('HTTP 404');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
