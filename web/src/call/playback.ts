// What the audio element does not say by itself in every engine.

// A recording the desktop engine cannot decode (AMR-WB without its GStreamer
// plugin) gets neither metadata nor an error event: the play button then did
// nothing and nothing was said. Nothing loaded this long after a press is
// taken for the error the engine never gave.
export const PLAY_STALL_MS = 8000;

export interface Playable {
  readyState: number;
  error: unknown;
  play(): Promise<void>;
}

// Starts playback; `stuck` runs once the press has loaded nothing in `wait`
// ms. Answers the function that stops watching (a new path, a removed box).
export function play_watched(el: Playable, stuck: () => void, wait = PLAY_STALL_MS): () => void {
  el.play().catch(() => {
    // A refusal comes with the element's own error event, or with nothing to
    // play yet: the watch below covers the latter.
  });
  if (el.readyState > 0) return () => {};
  const timer = setTimeout(() => {
    if (el.readyState === 0 && !el.error) stuck();
  }, wait);
  return () => clearTimeout(timer);
}

// The length to show once playback runs: some engines give 0 with the
// metadata and never say more, yet know it while they play.
export function playing_length(shown: number, element: number): number {
  if (shown > 0) return shown;
  return Number.isFinite(element) && element > 0 ? element : shown;
}
