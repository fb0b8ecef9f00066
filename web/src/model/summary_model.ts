// The summary model's file name for plain-language search and the analysis
// backlog. Nothing writes `gemma_model`, so an empty value falls back to the
// profile's summary model, as the processing commands use.
import { get_setting } from '../services/settings';
import { summary_model_file } from './catalogue';

export function pick_summary_model(stored: string | null, profileKey: string): string {
  const own = (stored ?? '').trim();
  return own !== '' ? own : summary_model_file(profileKey);
}

// '' when there is none; rejects when the setting cannot be asked for.
export async function summary_model_name(profileKey: string): Promise<string> {
  return pick_summary_model(await get_setting('gemma_model'), profileKey);
}
