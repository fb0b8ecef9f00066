// The watch words that transcripts and summaries print in bold.
import { Plus, Tag, X } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { add_keyword, list_keywords, remove_keyword } from '../../services/calls';
import { attempt } from '../../ui';

// The word to send, or null: the whole input is one word (commas included),
// and a word already listed (exactly, letter case counts) is not sent again.
export function keyword_to_add(input: string, listed: readonly string[]): string | null {
  const w = input.trim();
  return w === '' || listed.includes(w) ? null : w;
}

export function KeywordsSection() {
  const [words, setWords] = useState<string[]>([]);
  const [input, setInput] = useState('');
  // A failed read keeps the list; with none yet it must not read as no words.
  const [unread, setUnread] = useState(false);
  const load = useCallback(
    () =>
      list_keywords().then(
        (w) => {
          setWords(w);
          setUnread(false);
        },
        () => setUnread(true),
      ),
    [],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const add = async () => {
    const w = keyword_to_add(input, words);
    if (w === null) {
      setInput('');
      return;
    }
    // A word that was not added stays in the field.
    if (await attempt('추가 실패: ', add_keyword(w))) setInput((now) => (now === input ? '' : now));
    await load();
  };
  const remove = async (w: string) => {
    await attempt('삭제 실패: ', remove_keyword(w));
    await load();
  };
  return (
    <section className="set-sec" aria-label="지정 키워드 (굵게 표시)">
      <h2 className="set-h">
        <Tag size={16} aria-hidden="true" />
        지정 키워드 (굵게 표시)
      </h2>
      <div className="set-add-row">
        <input
          type="text"
          aria-label="새 키워드"
          placeholder="예: 계약, 고장, 입금, 카드"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void add();
            }
          }}
        />
        <button type="button" className="btn-ghost" onClick={() => void add()}>
          <Plus size={14} aria-hidden="true" /> 추가
        </button>
      </div>
      {words.length === 0 && unread ? (
        <p className="hint err-line" role="alert">
          불러오지 못했습니다.
        </p>
      ) : words.length === 0 ? (
        <p className="hint">아직 키워드가 없습니다.</p>
      ) : (
        <ul className="kw-chips" aria-label="지정 키워드 목록">
          {words.map((w) => (
            <li key={w} className="chip">
              <span>{w}</span>
              <button type="button" className="chip-x" aria-label={`${w} 지우기`} onClick={() => void remove(w)}>
                <X size={12} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="hint">통화 조회 화면에서 자막·요약에 이 단어들이 굵게 표시됩니다.</p>
    </section>
  );
}
