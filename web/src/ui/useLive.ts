// Whether the section is still there, and still on the same `key`: an answer
// that comes after it went, or after the key changed, is dropped. The one
// guard for loads in effects and for actions alike.
import { useCallback, useEffect, useMemo, useRef } from 'react';

export function useLive(key?: unknown): () => boolean {
  const token = useMemo(() => ({ key }), [key]);
  const now = useRef<object | null>(token);
  useEffect(() => {
    now.current = token;
    return () => {
      now.current = null;
    };
  }, [token]);
  return useCallback(() => now.current === token, [token]);
}
