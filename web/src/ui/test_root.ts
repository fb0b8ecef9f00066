// A React root on a fresh element for each test of a file, gone after it.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function test_root(): { readonly root: Root; readonly host: HTMLDivElement } {
  const now = {} as { root: Root; host: HTMLDivElement };
  beforeEach(() => {
    now.host = document.createElement('div');
    document.body.append(now.host);
    now.root = createRoot(now.host);
  });
  afterEach(() => {
    act(() => now.root.unmount());
    now.host.remove();
  });
  return now;
}
