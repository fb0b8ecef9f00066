// The engine arguments of the processing commands, from the stored speech
// choice. The batch takes the stored choice only as a whole; the single-file
// test lets each key fall back on its own.
import type { EngineChoice } from '../services/intake';
import { speech_model_of, summary_model_file } from './catalogue';

export interface SpeechChoice {
  engine: string;
  model: string;
  mmproj: string;
}

// [asr_engine, asr_model_file, asr_mmproj_file] as stored.
export type StoredSpeech = [engine: string | null, model: string | null, mmproj: string | null];

const fallback = speech_model_of('whisper-turbo')!;
export const DEFAULT_SPEECH: SpeechChoice = {
  engine: fallback.engine,
  model: fallback.modelFile,
  mmproj: fallback.mmprojFile ?? '',
};

// No model file stored: the default choice, whatever the other two keys say.
export function batch_speech([engine, model, mmproj]: StoredSpeech): SpeechChoice {
  if (!model) return DEFAULT_SPEECH;
  return { engine: engine || DEFAULT_SPEECH.engine, model, mmproj: mmproj ?? '' };
}

export function single_speech([engine, model, mmproj]: StoredSpeech): SpeechChoice {
  return { engine: engine || DEFAULT_SPEECH.engine, model: model || DEFAULT_SPEECH.model, mmproj: mmproj || '' };
}

// The settings a speech model is stored as, in the order they are written.
export function speech_settings(asrKey: string): [string, string][] {
  const m = speech_model_of(asrKey)!;
  return [
    ['asr_model', m.key],
    ['asr_engine', m.engine],
    ['asr_model_file', m.modelFile],
    ['asr_mmproj_file', m.mmprojFile ?? ''],
  ];
}

export function engine_args(speech: SpeechChoice, profileKey: string): EngineChoice {
  return {
    asrEngine: speech.engine,
    asrModel: speech.model,
    asrMmproj: speech.mmproj,
    gemmaModel: summary_model_file(profileKey),
  };
}
