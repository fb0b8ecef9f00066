import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function FollowupScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
