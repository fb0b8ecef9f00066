// The page's first module: the main window's first reads go out before React
// and the screens are evaluated: those of the dashboard, the screen the frame
// shows first, the longest of them first, then the frame's own (frame/early),
// which it takes only once it is drawn.
import { ASKS_AHEAD, EARLY_KEEP_MS, ask_frame_ahead } from './frame/early';
import { ask_dashboard_ahead } from './screens/dashboard/reads';

if (ASKS_AHEAD) {
  ask_dashboard_ahead(EARLY_KEEP_MS);
  ask_frame_ahead();
}
