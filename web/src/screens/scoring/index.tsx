import type { ScreenProps } from '../../frame/tabs';
import { Placeholder } from '../Placeholder';

export function ScoringScreen(props: ScreenProps) {
  return <Placeholder {...props} />;
}
