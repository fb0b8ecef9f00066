// Settings are text values by key; each reader applies its own default.
import { call } from './bridge';

// Null when the key has no row or the read failed (the two look alike).
export const get_setting = (key: string) => call<string | null>('get_setting', { key });
export const set_setting = (key: string, value: string) => call<null>('set_setting', { key, value });

// Writes one after the other, each once the previous has answered; a failed
// write does not stop the next. Answers the first failure, or null when every
// write was stored.
export async function set_settings_in_order(pairs: [string, string][]): Promise<unknown> {
  let failure: unknown = null;
  for (const [key, value] of pairs) {
    try {
      await set_setting(key, value);
    } catch (e) {
      failure ??= e;
    }
  }
  return failure;
}

// The stored speech choice the processing commands start from, read together:
// [asr_engine, asr_model_file, asr_mmproj_file].
export const read_speech_settings = (): Promise<[string | null, string | null, string | null]> =>
  Promise.all([get_setting('asr_engine'), get_setting('asr_model_file'), get_setting('asr_mmproj_file')]);
