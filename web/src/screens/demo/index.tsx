import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function DemoScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
