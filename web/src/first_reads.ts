// The page's first module: the main window's first reads go out before React
// and the screens are evaluated (the frame's own in frame/early, then those
// of the dashboard, the screen the frame shows first).
import { ASKS_AHEAD, EARLY_KEEP_MS } from './frame/early';
import { ask_dashboard_ahead } from './screens/dashboard/reads';

if (ASKS_AHEAD) ask_dashboard_ahead(EARLY_KEEP_MS);
