import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function MissedScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
