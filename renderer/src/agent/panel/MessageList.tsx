// The scrolling transcript of a chat: starters while empty, then messages, live activity, the
// permission question, standing grants and the thinking line.
import { useCallback, useLayoutEffect, useRef } from 'react';
import type { EngineClient } from '../../bridge/engine/EngineClient';
import type { LinkResolver } from '../answer/AnswerText';
import type { PermissionDecision, PermissionGrant } from '../client/types';
import type { useAgentConversation } from '../turns/hooks';
import { ActivityGroup, AssistantMessage, PermissionCard, UserMessage } from './Transcript';

const STARTERS = [
  { label: 'Summarize this document', prompt: 'Summarize the key points and contributions of this document.' },
  { label: 'Find related work', prompt: 'Find research related to this topic.' },
  { label: 'Check its citations', prompt: 'Check whether the citations in this document are accurate.' },
];

const FOLLOW_SLACK_PX = 24;
const NEW_MESSAGE_TOP_PX = 12;

/** How far the transcript reaches without the spacer. Not scrollHeight less the spacer: a short
 * transcript's scrollHeight is the view's height, whatever its content. */
function contentExtent(el: HTMLElement, content: HTMLElement | null, spacerPx: number) {
  if (!content) return el.scrollHeight - spacerPx;
  const style = getComputedStyle(el);
  const tail = (parseFloat(style.rowGap) || 0) + (parseFloat(style.paddingBottom) || 0);
  return content.getBoundingClientRect().bottom - el.getBoundingClientRect().top + el.scrollTop + tail;
}

interface MessageListProps {
  chat: ReturnType<typeof useAgentConversation>;
  /** The question is being looked up in the library before it is sent. */
  grounding: boolean;
  grants: PermissionGrant[];
  client: EngineClient | null;
  linkResolver: LinkResolver | undefined;
  onStarter: (prompt: string) => void;
  onAnswer: (decision: PermissionDecision) => void;
  onRevoke: (grant: PermissionGrant) => void;
}

export function MessageList({ chat, grounding, grants, client, linkResolver, onStarter, onAnswer, onRevoke }: MessageListProps) {
  // Follow the answer unless the user looks elsewhere.
  const scroller = useRef<HTMLDivElement | null>(null);
  const following = useRef(true);
  const pointerInside = useRef(false);
  const lastTop = useRef(0);
  // Room below the new question, so that it can sit at the top while its answer is short. Kept
  // out of React's state: changing it is a style write, not another render of the transcript.
  const spacer = useRef(0);
  const spacerNode = useRef<HTMLDivElement | null>(null);
  const setSpacer = (px: number) => {
    spacer.current = px;
    if (spacerNode.current) spacerNode.current.style.height = `${px}px`;
  };
  const spacerRef = useCallback((node: HTMLDivElement | null) => {
    spacerNode.current = node;
    if (node) node.style.height = `${spacer.current}px`;
  }, []);
  const contentNode = useRef<HTMLDivElement | null>(null);
  const lastMessage = chat.messages[chat.messages.length - 1];
  const userCount = chat.messages.filter((m) => m.role === 'user').length;
  const lastUserCount = useRef(userCount);
  // Whether there is an answer to follow: read by the resize callback, which runs outside renders.
  const followable = useRef(false);
  useLayoutEffect(() => {
    followable.current = lastMessage?.role === 'assistant' && lastMessage.text !== '';
  });
  // A new question: put it near the top. Once per question, so its layout reads cost little.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (userCount > lastUserCount.current) {
      const nodes = el.querySelectorAll<HTMLElement>('[data-role="user"]');
      const node = nodes[nodes.length - 1];
      if (node) {
        // Scrolled here and now, not a frame later: the content's resize callback, which may run
        // first, would otherwise shrink the spacer before the view has used it.
        const top = node.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
        const target = Math.max(0, top - NEW_MESSAGE_TOP_PX);
        setSpacer(Math.max(0, target + el.clientHeight - contentExtent(el, contentNode.current, spacer.current)));
        el.scrollTop = target;
        lastTop.current = el.scrollTop;
      }
      following.current = true;
    }
    lastUserCount.current = userCount;
  }, [userCount]);
  // Growth is followed from a resize observer on the content rather than after each render: its
  // callback runs once per frame after the browser's own layout, so reading the heights there
  // forces no extra layout of the streaming answer, and the new position is painted in that frame.
  const onContentResize = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    // The spacer only keeps the new question's position reachable; the answer takes its room.
    if (spacer.current > 0) {
      const needed = Math.max(0, el.scrollTop + el.clientHeight - contentExtent(el, contentNode.current, spacer.current));
      if (needed < spacer.current) setSpacer(needed);
    }
    if (followable.current && following.current && !pointerInside.current) {
      el.scrollTop = el.scrollHeight;
      lastTop.current = el.scrollTop;
    }
  }, []);
  const resizeObserver = useRef<ResizeObserver | null>(null);
  const contentRef = useCallback(
    (node: HTMLDivElement | null) => {
      resizeObserver.current?.disconnect();
      resizeObserver.current = null;
      contentNode.current = node;
      if (!node) return;
      resizeObserver.current = new ResizeObserver(onContentResize);
      resizeObserver.current.observe(node);
    },
    [onContentResize],
  );
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    if (el.scrollTop < lastTop.current - 1) following.current = false;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX) following.current = true;
    lastTop.current = el.scrollTop;
  };

  const liveAssistant = chat.streaming && lastMessage?.role === 'assistant' ? lastMessage : undefined;
  const empty = chat.messages.length === 0 && !chat.streaming && !grounding && !chat.pendingPermission && grants.length === 0;

  return (
    <div
      className="agent-transcript"
      ref={scroller}
      onScroll={onScroll}
      onWheel={(e) => {
        if (e.deltaY < 0) following.current = false;
      }}
      onMouseEnter={() => (pointerInside.current = true)}
      onMouseLeave={() => (pointerInside.current = false)}
    >
      {empty ? (
        <div className="agent-empty">
          <div className="agent-empty-headline">What should we look into?</div>
          <div className="agent-empty-line">I can summarize a paper, find related work, and check its citations.</div>
          <div className="agent-starters">
            {STARTERS.map((s) => (
              <button key={s.label} type="button" className="agent-starter" onClick={() => onStarter(s.prompt)}>
                {s.label}
              </button>
            ))}
          </div>
          <div className="agent-empty-foot">Everything runs locally on your device</div>
        </div>
      ) : (
        <>
          <div className="agent-transcript-content" ref={contentRef}>
            {chat.messages.map((m) =>
              m.role === 'user' ? (
                <UserMessage key={m.id} message={m} />
              ) : (
                <AssistantMessage key={m.id} message={m} streaming={m === liveAssistant} client={client} linkResolver={linkResolver} />
              ),
            )}
            {chat.streaming && chat.activity.length > 0 && !liveAssistant && <ActivityGroup entries={chat.activity} live />}
            {chat.streaming && chat.pendingPermission && (
              <PermissionCard request={chat.pendingPermission} busy={chat.permissionBusy} error={chat.permissionError} onAnswer={onAnswer} />
            )}
            {grants.length > 0 && (
              <div className="agent-grants">
                <div className="agent-grants-title">Allowed file changes this session</div>
                {grants.map((g) => (
                  <div key={g.id} className="agent-grant">
                    <span>{g.scope?.path}</span>
                    {g.provider && <span>{g.provider}</span>}
                    <button type="button" aria-label={`Revoke always allow for ${g.scope?.path ?? ''}`} onClick={() => onRevoke(g)}>
                      Revoke
                    </button>
                  </div>
                ))}
              </div>
            )}
            {!liveAssistant && (chat.streaming || grounding) && (
              <div className="agent-thinking" data-testid="agent-thinking">
                <span className="agent-thinking-mark" aria-hidden="true" />
                {chat.status ?? 'Thinking'}
              </div>
            )}
            {liveAssistant && chat.status && chat.activity.length === 0 && (
              <div key={chat.status} className="agent-status-line">
                {chat.status}
              </div>
            )}
          </div>
          <div ref={spacerRef} className="agent-transcript-spacer" aria-hidden="true" />
        </>
      )}
    </div>
  );
}
