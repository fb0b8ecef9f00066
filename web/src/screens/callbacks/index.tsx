import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function CallbacksScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
