// Where a message is written: the text, its attached files, the retry and continue banners,
// the model picker's slot and Send or Stop.
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import type { useAgentConversation } from '../turns/hooks';
import { pageAgent } from './models';

const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

interface ComposerProps {
  chat: ReturnType<typeof useAgentConversation>;
  /** The provider can take a message. */
  ready: boolean;
  /** The last message is still being looked up in the library. */
  grounding: boolean;
  warning: string | null;
  picker: ReactNode;
  onSend: (text: string, files: string[]) => void;
}

export function Composer({ chat, ready, grounding, warning, picker, onSend }: ComposerProps) {
  const [text, setText] = useState('');
  const [attachments, setAttachments] = useState<string[]>([]);

  const canSend = !chat.streaming && !grounding && ready && (text.trim() !== '' || attachments.length > 0);
  const submit = () => {
    if (!canSend) return;
    const value = text;
    const files = attachments;
    setText('');
    setAttachments([]);
    onSend(value, files);
  };

  const attach = async () => {
    const pick = pageAgent()?.pickAttachments;
    if (!pick) return;
    try {
      const chosen = await pick();
      setAttachments((old) => {
        const next = [...old];
        for (const p of chosen) if (!next.includes(p)) next.push(p);
        return next;
      });
    } catch {
      // Nothing attached.
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    submit();
  };

  return (
    <div className="agent-composer">
      {attachments.length > 0 && (
        <div className="agent-attachments">
          {attachments.map((path) => (
            <span key={path} className="agent-attachment" title={path}>
              {baseName(path)}
              <button type="button" aria-label={`Remove ${baseName(path)}`} onClick={() => setAttachments((old) => old.filter((p) => p !== path))}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {chat.failed && !chat.streaming && (
        <div className="agent-banner agent-banner-failed" role="alert">
          <span>Couldn’t get a response.</span>
          <button type="button" onClick={chat.retry}>
            Retry
          </button>
        </div>
      )}
      {chat.cancelled && !chat.failed && !chat.streaming && (
        <div className="agent-banner agent-banner-stopped">
          <span>Response stopped.</span>
          <button type="button" onClick={chat.continueGen}>
            Continue
          </button>
        </div>
      )}
      <textarea
        className="agent-input"
        aria-label="Message"
        rows={3}
        value={text}
        disabled={!ready}
        placeholder={ready ? 'Ask anything…' : 'Sign in to your AI provider to start chatting…'}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="agent-toolbar">
        <button type="button" className="agent-attach" disabled={chat.streaming} onClick={() => void attach()}>
          Attach files
        </button>
        {picker}
        <span className="agent-toolbar-spacer" />
        {chat.streaming ? (
          <button type="button" className="kit-button kit-button-secondary kit-button-sm" onClick={chat.cancel}>
            Stop
          </button>
        ) : (
          <button type="button" className="kit-button kit-button-primary kit-button-sm" disabled={!ready || grounding || (text.trim() === '' && attachments.length === 0)} onClick={submit}>
            Send
          </button>
        )}
      </div>
      {warning && <div className="agent-provider-warning">{warning}</div>}
    </div>
  );
}
