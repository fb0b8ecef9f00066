// The self-update offer sits here, in every phase of the main window. It
// shows nothing until the update check exists.
export function UpdateBanner() {
  return null;
}
