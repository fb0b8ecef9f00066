# Speaker separation of one call recording.
#
#   python diarize.py <input.wav> <output.json>
#
# Writes {"segments": [{"start": s, "end": s, "speaker": label}, ...]} to the
# output path. The model-hub token comes only from the environment (HF_TOKEN).
# Exit codes: 0 written, 1 unexpected failure, 2 wrong arguments,
# 3 pyannote.audio missing, 4 pipeline not loadable, 6 audio not readable.
import json
import os
import sys

PIPELINE_ID = "pyannote/speaker-diarization-community-1"


def say(text):
    print(text, file=sys.stderr, flush=True)


def load_pipeline(pipeline_class, token):
    # Newer versions take `token`; older ones reject it and want `use_auth_token`.
    try:
        pipeline = pipeline_class.from_pretrained(PIPELINE_ID, token=token)
    except TypeError:
        pipeline = pipeline_class.from_pretrained(PIPELINE_ID, use_auth_token=token)
    if pipeline is None:
        # Some versions answer None instead of raising when access is refused.
        raise RuntimeError("from_pretrained returned None")
    return pipeline


def read_audio(path):
    import soundfile as sf
    import torch

    data, rate = sf.read(path, dtype="float32", always_2d=True)
    # soundfile gives frames x channels; the pipeline wants channels x frames.
    return {"waveform": torch.from_numpy(data.T.copy()), "sample_rate": rate}


def speaker_turns(result):
    if hasattr(result, "speaker_diarization"):
        # Exclusive turns never overlap, so each transcript line finds one speaker.
        annotation = getattr(result, "exclusive_speaker_diarization", None)
        if annotation is None:
            annotation = result.speaker_diarization
        for turn, speaker in annotation:
            yield turn, speaker
    else:
        for turn, _track, speaker in result.itertracks(yield_label=True):
            yield turn, speaker


def main(argv):
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except Exception:
            pass

    if len(argv) < 3:
        say("usage: diarize.py <input.wav> <output.json>")
        return 2
    wav_path, out_path = argv[1], argv[2]

    try:
        from pyannote.audio import Pipeline
    except Exception:
        say("pyannote.audio 미설치 (pip install pyannote.audio)")
        return 3

    token = os.environ.get("HF_TOKEN", "")
    try:
        pipeline = load_pipeline(Pipeline, token if token else True)
    except Exception as e:
        say(f"pyannote 파이프라인 로드 실패: {e}")
        return 4

    # The library's batch of 32 spikes video memory on the last partial batch;
    # 4 gives the same result with far less memory.
    try:
        pipeline.embedding_batch_size = 4
    except Exception as _e:
        say(f"diarize: embedding_batch_size 설정 건너뜀 ({_e})")

    try:
        import torch

        if torch.cuda.is_available():
            pipeline.to(torch.device("cuda"))
            say("diarize: using CUDA GPU")
        else:
            say("diarize: CPU (CUDA torch 미설치)")
    except Exception as _e:
        say(f"diarize: GPU 설정 건너뜀 ({_e})")

    # Read the audio here: the library's own decoder may not find FFmpeg's
    # shared libraries from an embedded interpreter.
    try:
        audio = read_audio(wav_path)
    except Exception as e:
        say(f"오디오 파일 로드 실패: {e}")
        return 6

    # A telephone call: the customer and the agent.
    result = pipeline(audio, num_speakers=2)

    segments = []
    for turn, speaker in speaker_turns(result):
        segments.append({
            "start": round(turn.start, 2),
            "end": round(turn.end, 2),
            "speaker": str(speaker),
        })
    with open(out_path, "w", encoding="utf-8") as out:
        json.dump({"segments": segments}, out, ensure_ascii=False, separators=(", ", ": "))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
