// The page's entry, a small script of its own: it makes the socket and sends
// the first reads, which then travel while the browser loads and compiles the
// frame and the screens (the larger script, app.tsx).
import './first_reads';

import('./app').catch(() => {
  // Without it the window would stay blank (the program stopped meanwhile).
  const note = document.createElement('p');
  note.className = 'page-unloaded';
  note.setAttribute('role', 'alert');
  note.textContent = '화면을 불러오지 못했습니다. 프로그램을 다시 열어 주세요.';
  document.getElementById('root')!.replaceChildren(note);
});
