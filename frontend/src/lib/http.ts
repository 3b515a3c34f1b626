// The control-server clients' request and error rules (dashboardApi, authApi).

export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown; // the refused reply's JSON, or its text when it was not JSON
  constructor(message: string, status: number, body: unknown = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The object `text` holds as JSON; null when it is not JSON or not an object.
export function parseJSONObject(text: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

// The message of a refused call: "detail" as a non-empty string; a non-empty list of strings or
// objects with "msg", joined with single blanks; otherwise "Request failed with status N".
export function detailMessage(body: unknown, status: number): string {
  const detail = isObject(body) ? body.detail : undefined;
  if (typeof detail === 'string' && detail !== '') return detail;
  if (Array.isArray(detail) && detail.length > 0) {
    return detail
      .map((item) => {
        if (typeof item === 'string') return item;
        if (isObject(item) && typeof item.msg === 'string') return item.msg;
        return JSON.stringify(item);
      })
      .join(' ');
  }
  return `Request failed with status ${status}`;
}

async function readBody(resp: Response): Promise<unknown> {
  const text = await resp.text();
  return text === '' ? null : JSON.parse(text);
}

// A refused reply's body: its JSON, or its text when it is not JSON (for the message rules that
// text counts as {"detail": "An error occurred"}).
async function refusedBody(resp: Response): Promise<{ json: unknown; text: string | null }> {
  const text = await resp.text();
  if (text === '') return { json: null, text: null };
  try {
    return { json: JSON.parse(text), text: null };
  } catch {
    return { json: { detail: 'An error occurred' }, text };
  }
}

export async function errorMessageOf(resp: Response): Promise<string> {
  return detailMessage((await refusedBody(resp)).json, resp.status);
}

export interface JsonRequest {
  method?: string;
  body?: unknown; // sent as JSON when present
  headers?: Record<string, string>;
}

// One call: Content-Type application/json, no credentials; a 2xx reply read as JSON (an empty
// body reads as null); any other status throws ApiError with the message above. A failed
// connection rejects with the platform's network error.
export async function requestJSON<T>(url: string, req: JsonRequest = {}): Promise<T> {
  const resp = await fetch(url, {
    method: req.method ?? 'GET',
    credentials: 'omit',
    headers: { 'Content-Type': 'application/json', ...req.headers },
    body: req.body === undefined ? undefined : JSON.stringify(req.body),
  });
  if (!resp.ok) {
    const body = await refusedBody(resp);
    throw new ApiError(detailMessage(body.json, resp.status), resp.status, body.text ?? body.json);
  }
  return (await readBody(resp)) as T;
}

// The message to show for a failed call, or the fallback when it has none.
export function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message !== '' ? err.message : fallback;
}
