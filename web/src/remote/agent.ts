// The relay agent keeps the page reachable from the office's phones. It has
// nothing to connect to yet; the frame starts it when it enters its main phase.
export function restart_relay_agent(): void {}
