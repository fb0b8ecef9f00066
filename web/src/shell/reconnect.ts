// After the back end went away and came back (a restart after an update), the
// page loads itself again so it runs against the new program.
export function reload_after_reconnect(
  onStatus: (fn: (connected: boolean) => void) => unknown,
  reload: () => void = () => window.location.reload(),
): void {
  let lost = false;
  let seen = false;
  onStatus((connected) => {
    if (!connected) {
      lost = seen;
      return;
    }
    if (lost) reload();
    seen = true;
  });
}
