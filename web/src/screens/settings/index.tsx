import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function SettingsScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
