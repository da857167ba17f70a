import { useEffect, useRef, useState } from 'react';
import { Check, Paperclip, X } from 'lucide-react';
import { Button, Dialog, DialogBody, DialogFooter, DialogHeader } from '../../kit';
import { addAttachments, BAD_EMAIL, CONTACT_ADDRESS, feedbackProblems, fileBase64, MESSAGE_LIMIT, sendFeedback, TOO_LARGE } from './feedbackModel';

export const COPIED_MS = 1500;
export const THANKS_CLOSE_MS = 3500;

/** "Contact Oskel": a message, an address to reply to and optional files, posted as JSON. */
export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const [message, setMessage] = useState('');
  const [email, setEmail] = useState('');
  const [files, setFiles] = useState<File[]>([]);
  const [submitted, setSubmitted] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [sent, setSent] = useState(false);
  const area = useRef<HTMLTextAreaElement | null>(null);
  const picker = useRef<HTMLInputElement | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => area.current?.focus(), []);
  useEffect(() => () => clearTimeout(copyTimer.current), []);
  useEffect(() => {
    if (!sent) return;
    const timer = setTimeout(onClose, THANKS_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [sent, onClose]);

  const problems = feedbackProblems({ message, email, files });
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(CONTACT_ADDRESS);
    } catch {
      // The address stays on show to copy by hand.
    }
    setCopied(true);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const send = async () => {
    setSubmitted(true);
    setError(null);
    if (problems.message || problems.email) return;
    if (problems.tooLarge) {
      setError(TOO_LARGE);
      return;
    }
    setSending(true);
    const result = await sendFeedback({ message, email, files }, fileBase64).catch((e: unknown) => ({ ok: false as const, error: String(e) }));
    setSending(false);
    if (result.ok) setSent(true);
    else setError(result.error);
  };

  return (
    <Dialog onClose={onClose} label="Contact Oskel" className="feedback-dialog">
      <DialogHeader title="Contact Oskel" onClose={onClose} />
      {sent ? (
        <DialogBody>
          <div className="feedback-done" role="status">
            <Check size={28} />
            <strong>Thanks for your feedback!</strong>
            <span>Thank you for being part of Oskel.</span>
          </div>
        </DialogBody>
      ) : (
        <>
          <DialogBody>
            <p>
              Include any relevant details below, or email us directly at{' '}
              <button type="button" className="settings-link" title="Click to copy" onClick={() => void copy()}>
                {CONTACT_ADDRESS}
              </button>
              {copied ? ' Email copied' : '.'}
            </p>
            <label className="feedback-field">
              <textarea
                ref={area}
                rows={6}
                placeholder="What's on your mind?"
                aria-label="Message"
                value={message}
                maxLength={MESSAGE_LIMIT}
                aria-invalid={submitted && problems.message}
                onChange={(e) => setMessage(e.target.value.slice(0, MESSAGE_LIMIT))}
              />
              <span className="feedback-counter">
                {message.length}/{MESSAGE_LIMIT}
              </span>
            </label>
            <label className="feedback-field">
              <input type="email" placeholder="you@example.com" aria-label="Email" value={email} aria-invalid={submitted && problems.email} onChange={(e) => setEmail(e.target.value)} />
              {submitted && problems.email && <span className="settings-error">{BAD_EMAIL}</span>}
            </label>
            <input
              ref={picker}
              type="file"
              multiple
              hidden
              onChange={(e) => {
                const chosen = [...(e.target.files ?? [])];
                setFiles((list) => addAttachments(list, chosen));
                e.target.value = '';
              }}
            />
            <div className="feedback-chips">
              <Button variant="secondary" size="sm" onClick={() => picker.current?.click()}>
                <Paperclip size={12} /> Attach files
              </Button>
              {files.map((f) => (
                <span key={f.name} className="feedback-chip">
                  {f.name}
                  <button type="button" className="kit-icon-button" aria-label={`Remove ${f.name}`} onClick={() => setFiles((list) => list.filter((x) => x.name !== f.name))}>
                    <X size={10} />
                  </button>
                </span>
              ))}
            </div>
            {error && (
              <div className="settings-error" role="alert">
                {error}
              </div>
            )}
          </DialogBody>
          <DialogFooter>
            <Button disabled={sending} onClick={() => void send()}>
              {sending ? 'Sending…' : 'Send'}
            </Button>
          </DialogFooter>
        </>
      )}
    </Dialog>
  );
}
