import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function BrowseScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
