// The feedback form's rules: where it goes, what counts as an address, which files may go along.

/** Build-time settings: the maker's feedback endpoint and contact address. */
export const FEEDBACK_ENDPOINT: string = import.meta.env.VITE_OSKEL_FEEDBACK_URL || 'https://feedback.oskel.app/v1/messages';
export const CONTACT_ADDRESS: string = import.meta.env.VITE_OSKEL_CONTACT_EMAIL || 'hello@oskel.app';

export const MESSAGE_LIMIT = 1500;
export const ATTACHMENTS_LIMIT = 10 * 1024 * 1024;
export const TOO_LARGE = 'Attachments are too large (10 MB total max).';
export const SEND_FAILED = 'Couldn’t send right now — please try again, or email us directly.';
export const UNREACHABLE = 'Couldn’t reach the server — check your connection, or email us directly.';
export const BAD_EMAIL = 'Enter a valid email so we can reply.';

/** One at sign between two parts without spaces or at signs, the second holding a dot with text on both sides. */
export const isEmailAddress = (text: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);

/** Files added to the list, skipping names already attached. */
export function addAttachments<F extends { name: string }>(current: readonly F[], added: readonly F[]): F[] {
  const names = new Set(current.map((f) => f.name));
  const out = [...current];
  for (const file of added) {
    if (names.has(file.name)) continue;
    names.add(file.name);
    out.push(file);
  }
  return out;
}

export interface FeedbackInput {
  message: string;
  email: string;
  files: ReadonlyArray<{ name: string; size: number }>;
}

export interface FeedbackProblems {
  message: boolean;
  email: boolean;
  tooLarge: boolean;
}

export function feedbackProblems({ message, email, files }: FeedbackInput): FeedbackProblems {
  return {
    message: message.trim() === '',
    email: !isEmailAddress(email.trim()),
    tooLarge: files.reduce((sum, f) => sum + f.size, 0) > ATTACHMENTS_LIMIT,
  };
}

export type SendResult = { ok: true } | { ok: false; error: string };

/**
 * Posts the form as JSON. `readBase64` gives a file's bytes in standard base64 (the part of its
 * data URL after the first comma).
 */
export async function sendFeedback<F extends { name: string; size: number }>(
  input: { message: string; email: string; files: readonly F[] },
  readBase64: (file: F) => Promise<string>,
  fetchImpl: typeof fetch = fetch,
  endpoint = FEEDBACK_ENDPOINT,
): Promise<SendResult> {
  const attachments = await Promise.all(input.files.map(async (file) => ({ filename: file.name, content: await readBase64(file) })));
  let reply: Response;
  try {
    reply = await fetchImpl(endpoint, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ message: input.message.trim(), email: input.email.trim(), attachments }),
    });
  } catch {
    return { ok: false, error: UNREACHABLE };
  }
  if (reply.ok) return { ok: true };
  let error: unknown;
  try {
    error = ((await reply.json()) as { error?: unknown })?.error;
  } catch {
    error = undefined;
  }
  return { ok: false, error: typeof error === 'string' && error.trim() !== '' ? error : SEND_FAILED };
}

/** A file's bytes as standard base64, through a data URL. */
export function fileBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('could not read the file'));
    reader.readAsDataURL(file);
  });
}
