// The one service host the page's content-security policy admits over https
// and wss; the relay and the remote processing service both live there.
export const SERVICE_HOST = 'api.morvanite.kr';
export const DEFAULT_RELAY_URL = `wss://${SERVICE_HOST}/cc/agent`;
export const DEFAULT_GPU_URL = `https://${SERVICE_HOST}/gpu`;
