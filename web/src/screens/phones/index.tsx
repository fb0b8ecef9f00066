import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function PhonesScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
