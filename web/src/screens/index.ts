import type { ScreenTable } from '../frame/tabs';
import { BrowseScreen } from './browse';
import { CallbacksScreen } from './callbacks';
import { CustomersScreen } from './customers';
import { DashboardScreen } from './dashboard';
import { DemoScreen } from './demo';
import { FollowupScreen } from './followup';
import { MissedScreen } from './missed';
import { PhonesScreen } from './phones';
import { ScoringScreen } from './scoring';
import { SettingsScreen } from './settings';
import { WorkScreen } from './work';

export { FirstRunSetup } from './setup';

export const SCREENS: ScreenTable = {
  dashboard: DashboardScreen,
  browse: BrowseScreen,
  work: WorkScreen,
  missed: MissedScreen,
  phones: PhonesScreen,
  followup: FollowupScreen,
  callbacks: CallbacksScreen,
  customers: CustomersScreen,
  scoring: ScoringScreen,
  demo: DemoScreen,
  settings: SettingsScreen,
};
