import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function WorkScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
