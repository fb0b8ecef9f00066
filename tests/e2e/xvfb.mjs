// A private X display for native-window tests: Xvfb with a window manager,
// window lookups through xdotool/xwininfo, and screenshots of one window
// taken with xwd and written as PNG.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

const run = promisify(execFile);

function have(cmd) {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Why native-window tests cannot run here, or null.
export function nativeUnavailable(bin) {
  for (const cmd of ['Xvfb', 'openbox', 'xdotool', 'xwininfo', 'xwd', 'xprop'])
    if (!have(cmd)) return `${cmd} is not installed (scripts/setup.sh installs it)`;
  try {
    execFileSync(bin, ['--window', '--version'], { stdio: 'ignore', env: { ...process.env, DISPLAY: '' } });
  } catch {
    return 'this build has no native windows (libwebkit2gtk-4.1-dev missing at build time)';
  }
  return null;
}

// `wm: false` leaves windows where the program puts them, as window managers
// that do not place or shrink windows do.
export async function startDisplay({ screen = '1600x1200', wm: withWm = true } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000);
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) { clearTimeout(timer); resolve(out.trim()); }
    });
    xvfb.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited with ${code}`)); });
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  const wm = withWm ? spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }) : null;
  let wmGone = null;
  wm?.on('exit', (code, signal) => { wmGone = `the window manager exited (${signal ?? code})`; });
  // The window manager is up once it lists what it supports, activation among
  // them: xdotool reads that list, and a test that went on before it was
  // there failed later as "claims not to support _NET_ACTIVE_WINDOW".
  for (const deadline = Date.now() + 30000; wm;) {
    try {
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTED'], { env });
      if (/_NET_ACTIVE_WINDOW/.test(stdout)) break;
    } catch { /* not yet */ }
    if (wmGone || Date.now() > deadline) {
      xvfb.kill();
      wm.kill();
      throw new Error(wmGone ?? 'the window manager did not start in 30 s');
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const x = (cmd, args) => run(cmd, args, { env }).then((r) => r.stdout, (e) => {
    if (wmGone) e.message += ` (${wmGone})`;
    throw e;
  });
  return {
    display, env,
    // Client windows whose title matches the regular expression, in no order.
    async windows(title) {
      try {
        return (await x('xdotool', ['search', '--onlyvisible', '--name', title])).split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    async waitWindow(title, ms = 30000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const found = await this.windows(title);
        if (found.length > 0) return found[0];
        if (Date.now() > deadline) throw new Error(`no window titled ${title}`);
        await new Promise((r) => setTimeout(r, 200));
      }
    },
    async size(id) {
      const info = await x('xwininfo', ['-id', id]);
      return { width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
    },
    // Where a window is on the screen and how big, as the X server has it.
    async geometry(id) {
      const info = await x('xwininfo', ['-id', id]);
      const n = (re) => Number(re.exec(info)[1]);
      return { x: n(/Absolute upper-left X: +(-?\d+)/), y: n(/Absolute upper-left Y: +(-?\d+)/),
               width: n(/Width: (\d+)/), height: n(/Height: (\d+)/) };
    },
    // Managed windows, bottom to top, and the active one (as the window manager says).
    async stacking() {
      const list = await x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
      return (list.split('#')[1] ?? '').split(',').map((s) => Number.parseInt(s.trim(), 16)).filter((n) => !Number.isNaN(n));
    },
    async active() {
      const a = await x('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
      return Number.parseInt(a.split('#')[1], 16);
    },
    xdotool: (...args) => x('xdotool', args),
    // The window a dialog is kept above, as a number, or null.
    async transientFor(id) {
      const m = /window id # (0x[0-9a-f]+)/.exec(await x('xprop', ['-id', id, 'WM_TRANSIENT_FOR']));
      return m ? Number.parseInt(m[1], 16) : null;
    },
    // The window manager's frame around a client window (title bar, icon).
    async frameOf(id) {
      let current = id;
      for (;;) {
        const tree = await x('xwininfo', ['-tree', '-id', current]);
        const parent = /Parent window id: (0x[0-9a-f]+)/.exec(tree)?.[1];
        if (!parent || /\(the root window\)/.test(tree.split('\n').find((l) => l.includes('Parent window id')))) return current;
        current = parent;
      }
    },
    async screenshot(id, file) {
      // xwd walks the screen's windows: one that another client closes or
      // redraws at that moment (a dialog going away, a pixmap being replaced)
      // fails the shot once. The window itself gone keeps failing, and the
      // error goes out.
      let stdout;
      for (let attempt = 1; ; attempt++) {
        try {
          ({ stdout } = await run('xwd', ['-silent', '-id', id], { env, encoding: 'buffer', maxBuffer: 64 << 20 }));
          break;
        } catch (e) {
          if (attempt >= 5 || !/BadDrawable|BadMatch|BadWindow/.test(String(e.stderr ?? e.message))) throw e;
          await new Promise((r) => setTimeout(r, 200));
        }
      }
      const image = decodeXwd(stdout);
      writeFileSync(file, encodePng(image));
      return image;
    },
    async stop() {
      wm?.kill();
      xvfb.kill();
    },
  };
}

// ZPixmap, 24 or 32 bits per pixel, as xwd writes it for a TrueColor window.
export function decodeXwd(buf) {
  const f = (i) => buf.readUInt32BE(i * 4);
  const headerSize = f(0), width = f(4), height = f(5), byteOrder = f(7), bpp = f(11), bytesPerLine = f(12);
  const masks = [f(14), f(15), f(16)];
  const ncolors = f(19);
  const data = headerSize + ncolors * 12;
  const shift = (m) => Math.clz32(1) - Math.clz32(m & -m);
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = data + y * bytesPerLine + x * (bpp / 8);
      const px = bpp === 32 ? (byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at))
                            : (byteOrder === 0 ? buf.readUIntLE(at, 3) : buf.readUIntBE(at, 3));
      const o = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) rgba[o + c] = ((px & masks[c]) >>> shift(masks[c])) & 255;
      rgba[o + 3] = 255;
    }
  }
  return { width, height, rgba };
}

export function encodePng({ width, height, rgba }) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => {
    let c = 0xffffffff;
    for (const v of b) c = crcTable[(c ^ v) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(body.length);
    const tb = Buffer.concat([Buffer.from(type), body]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(tb));
    return Buffer.concat([len, tb, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
                        chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// How many different colours a screenshot has: a page that has drawn text has many.
export function colourCount({ rgba }) {
  const seen = new Set();
  for (let i = 0; i < rgba.length; i += 16) seen.add(rgba.readUInt32BE(i));
  return seen.size;
}
