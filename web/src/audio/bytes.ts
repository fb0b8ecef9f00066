// Reading a recording through the playback address by byte range, a window
// at a time, so a long call never sits in the page whole.

// One request asks for as much as the playback address answers at once (16 MiB);
// the reply is read as it arrives.
const SPAN = 16 << 20;
const WINDOW = 256 << 10;

export function total_size(res: Response): number | null {
  const m = /\/(\d+)\s*$/.exec(res.headers.get('content-range') ?? '');
  return m ? Number(m[1]) : null;
}

export async function fetch_range(url: string, from: number, to: number): Promise<Uint8Array> {
  const res = await fetch(url, { headers: { Range: `bytes=${from}-${to - 1}` } });
  if (res.status !== 206) throw new Error(`HTTP ${res.status}`);
  const b = new Uint8Array(await res.arrayBuffer());
  if (b.byteLength < to - from) throw new Error('short read');
  return b;
}

// Sequential reader of [from, to) of a file. need(n) returns a view of the
// next n bytes (fewer only at the end), valid until the next call. The reply
// body is read into one reused buffer where the engine allows it, so reading
// leaves no garbage behind however long the file is.
export class ByteStream {
  private buf: Uint8Array;
  private start = 0;
  private end = 0;
  private asked: number;
  private reader: ReadableStreamBYOBReader | ReadableStreamDefaultReader<Uint8Array> | null = null;
  private byob = false;

  constructor(
    private readonly url: string,
    public pos: number,
    private readonly to: number,
    window = WINDOW,
  ) {
    this.buf = new Uint8Array(window);
    this.asked = pos;
  }

  get left(): number {
    return this.to - this.pos;
  }

  async need(n: number): Promise<Uint8Array> {
    n = Math.min(n, this.left);
    while (this.end - this.start < n) {
      if (this.start > 0) {
        this.buf.copyWithin(0, this.start, this.end);
        this.end -= this.start;
        this.start = 0;
      }
      if (n > this.buf.byteLength) {
        const grown = new Uint8Array(Math.max(n, this.buf.byteLength * 2));
        grown.set(this.buf.subarray(0, this.end));
        this.buf = grown;
      }
      if (!(await this.fill())) throw new Error('short read');
    }
    return this.buf.subarray(this.start, this.start + n);
  }

  async skip(n: number): Promise<void> {
    n = Math.min(n, this.left);
    const have = Math.min(n, this.end - this.start);
    this.start += have;
    this.pos += have;
    n -= have;
    if (n === 0) return;
    // Past what is buffered: drop the open reply and ask from the new place.
    await this.drop();
    this.start = this.end = 0;
    this.pos += n;
    this.asked = this.pos;
  }

  consume(n: number): void {
    this.start += n;
    this.pos += n;
  }

  async close(): Promise<void> {
    await this.drop();
  }

  private async drop() {
    const r = this.reader;
    this.reader = null;
    if (r) await r.cancel().catch(() => undefined);
  }

  // Appends what the open reply has next (opening the next one when it has
  // ended); false at the end of the range.
  private async fill(): Promise<boolean> {
    for (;;) {
      if (!this.reader) {
        if (this.asked >= this.to) return false;
        const last = Math.min(this.to, this.asked + SPAN) - 1;
        const res = await fetch(this.url, { headers: { Range: `bytes=${this.asked}-${last}` } });
        if (res.status !== 206 || !res.body) throw new Error(`HTTP ${res.status}`);
        try {
          this.reader = res.body.getReader({ mode: 'byob' });
          this.byob = true;
        } catch {
          this.reader = res.body.getReader();
          this.byob = false;
        }
      }
      const room = this.buf.byteLength - this.end;
      let got = 0;
      if (this.byob) {
        const r = await (this.reader as ReadableStreamBYOBReader).read(new Uint8Array(this.buf.buffer, this.end, room));
        // The buffer was handed over and comes back with the bytes read.
        if (!r.value) throw new Error('read cancelled');
        this.buf = new Uint8Array(r.value.buffer);
        got = r.value.byteLength;
        if (r.done && got === 0) {
          this.reader = null;
          continue;
        }
      } else {
        const r = await (this.reader as ReadableStreamDefaultReader<Uint8Array>).read();
        if (r.done) {
          this.reader = null;
          continue;
        }
        got = r.value.byteLength;
        if (got > room) {
          const grown = new Uint8Array(this.end + got);
          grown.set(this.buf.subarray(0, this.end));
          this.buf = grown;
        }
        this.buf.set(r.value, this.end);
      }
      this.end += got;
      this.asked += got;
      if (got > 0) return true;
    }
  }
}
