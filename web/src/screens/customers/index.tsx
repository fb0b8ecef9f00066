import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function CustomersScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
