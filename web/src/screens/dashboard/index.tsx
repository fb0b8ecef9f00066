import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function DashboardScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
