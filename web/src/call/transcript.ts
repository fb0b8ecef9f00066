// The stored transcript read into timed lines and speaker blocks.

export interface TranscriptLine {
  startSec: number;
  speaker: string | null;
  text: string;
  lineIndex: number;
}

export interface TranscriptBlock {
  speaker: string | null;
  startSec: number;
  lines: TranscriptLine[];
}

// Leading digits count ("05" is 5, "3x" is 3); no digit gives null.
function lenient_int(text: string): number | null {
  const m = /^\s*[+-]?\d+/.exec(text);
  if (!m) return null;
  const n = parseInt(m[0], 10);
  return Number.isFinite(n) ? n : null;
}

export function parse_transcript_lines(text: string): TranscriptLine[] {
  const out: TranscriptLine[] = [];
  let last: TranscriptLine | null = null;
  text.split('\n').forEach((raw, lineIndex) => {
    const trimmed = raw.trim();
    if (trimmed === '') return;
    if (!raw.startsWith('[')) {
      if (last) last.text += ' ' + trimmed;
      return;
    }
    const close = raw.indexOf(']');
    if (close < 0) return;
    const stamp = raw.slice(1, close);
    const colon = stamp.indexOf(':');
    if (colon < 0) return;
    const min = lenient_int(stamp.slice(0, colon));
    const sec = lenient_int(stamp.slice(colon + 1));
    if (min === null || sec === null) return;
    const rest = raw.slice(close + 1).trim();
    let speaker: string | null = null;
    let body = rest;
    const sep = rest.indexOf(': ');
    if (sep >= 0 && rest.slice(0, sep).startsWith('화자')) {
      speaker = rest.slice(0, sep);
      body = rest.slice(sep + 2);
    }
    const line: TranscriptLine = { startSec: min * 60 + sec, speaker, text: body, lineIndex };
    if (body === '') return;
    out.push(line);
    last = line;
  });
  return out;
}

export function group_by_speaker(lines: readonly TranscriptLine[]): TranscriptBlock[] {
  const blocks: TranscriptBlock[] = [];
  for (const line of lines) {
    const cur = blocks[blocks.length - 1];
    if (cur && cur.speaker === line.speaker) cur.lines.push(line);
    else blocks.push({ speaker: line.speaker, startSec: line.startSec, lines: [line] });
  }
  return blocks;
}

// Index into `lines` of the last line, in text order, that has started at `position`; -1 before the first.
export function current_line(lines: readonly TranscriptLine[], position: number): number {
  let found = -1;
  for (let i = 0; i < lines.length; i++) if (lines[i].startSec <= position) found = i;
  return found;
}

// "2026-03-05 14:07:33" -> "03-05 14:07"; a shorter stamp is shown as it is.
export function format_edit_stamp(stamp: string): string {
  if (stamp.length < 16) return stamp;
  return stamp.slice(5, 10) + ' ' + stamp.slice(11, 16).trim();
}

// A run of one speaker's lines inside a chunk; `label` when the speaker's
// block starts here, `cont` when the block goes on in the next chunk.
export interface ChunkPart {
  speaker: string | null;
  label: boolean;
  cont: boolean;
  lines: TranscriptLine[];
}

// The speaker blocks of `group_by_speaker` cut into chunks of `size` lines
// (the last one may hold fewer), so a long transcript can be drawn a few
// chunks at a time.
export function chunk_lines(lines: readonly TranscriptLine[], size: number): ChunkPart[][] {
  const chunks: ChunkPart[][] = [];
  for (let start = 0; start < lines.length; start += size) {
    const end = Math.min(lines.length, start + size);
    const parts: ChunkPart[] = [];
    for (let i = start; i < end;) {
      const speaker = lines[i].speaker;
      let j = i + 1;
      while (j < end && lines[j].speaker === speaker) j++;
      parts.push({
        speaker,
        label: i === 0 || lines[i - 1].speaker !== speaker,
        cont: j === end && end < lines.length && lines[end].speaker === speaker,
        lines: lines.slice(i, j),
      });
      i = j;
    }
    chunks.push(parts);
  }
  return chunks;
}
