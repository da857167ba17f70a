// The chat panel's header and its conversation menu: title and rename, history, new chat, close.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useConfirm } from '../../kit';
import type { ChatHistoryItem, useChatHistory } from '../store/history';
import { HistoryList, RenameField } from './HistoryList';

type ChatHistory = ReturnType<typeof useChatHistory>;

/** Whether the history list or the rename field is open; both close when the chat scope changes. */
export function useChatMenu(history: ChatHistory, scope: string) {
  const [historyOpen, setHistoryOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const closeHistory = useCallback(() => setHistoryOpen(false), []);
  const { confirm, confirmDialog } = useConfirm();
  const deleteItem = async (item: ChatHistoryItem) => {
    const ok = await confirm({ title: `Delete "${item.title}"?`, body: "This conversation can't be recovered.", confirmLabel: 'Delete', danger: true });
    if (ok) await history.remove(item.id);
  };
  const startNewChat = () => {
    setHistoryOpen(false);
    setRenaming(false);
    history.newChat();
  };
  const openChat = (id: string) => {
    setHistoryOpen(false);
    setRenaming(false);
    history.open(id);
  };
  const toggleHistory = () => {
    setRenaming(false);
    setHistoryOpen((o) => !o);
  };
  useEffect(() => {
    setHistoryOpen(false);
    setRenaming(false);
  }, [scope]);
  return { historyOpen, renaming, setRenaming, closeHistory, toggleHistory, deleteItem, startNewChat, openChat, confirmDialog };
}

type ChatMenu = ReturnType<typeof useChatMenu>;

interface ChatHeaderProps {
  menu: ChatMenu;
  history: ChatHistory;
  localId: string;
  /** The assistant's name, shown when there is no chat title to show. */
  name: string;
  hideHeader: boolean;
  onClose?: () => void;
}

export function ChatHeader({ menu, history, localId, name, hideHeader, onClose }: ChatHeaderProps) {
  const listed = history.currentTitle;
  return (
    <div className={`agent-header${hideHeader ? ' agent-header-compact' : ''}`}>
      <div className="agent-header-title">
        {hideHeader && menu.historyOpen ? (
          <span>Chat history</span>
        ) : hideHeader && menu.renaming ? (
          <RenameField
            initial={listed ?? ''}
            label="Chat title"
            onCommit={(t) => {
              menu.setRenaming(false);
              void history.setTitle(localId, t, true);
            }}
            onCancel={() => menu.setRenaming(false)}
          />
        ) : hideHeader && listed ? (
          <TitleButton title={listed} onRename={() => menu.setRenaming(true)} />
        ) : (
          <AgentName name={name} />
        )}
      </div>
      <button type="button" className="agent-header-button" data-agent-history-toggle aria-pressed={menu.historyOpen} onClick={menu.toggleHistory}>
        Chat history
      </button>
      <button type="button" className="agent-header-button" onClick={menu.startNewChat}>
        New chat
      </button>
      {onClose && (
        <button type="button" className="agent-header-button" aria-label={hideHeader ? 'Collapse' : 'Close'} onClick={onClose}>
          {hideHeader ? '⇥' : '✕'}
        </button>
      )}
    </div>
  );
}

/** Whether the element's text is cut short: measured again whenever its size changes. */
function useCutShort<T extends HTMLElement>(text: string) {
  const ref = useRef<T | null>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setCut(el.scrollWidth > el.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [text]);
  return { ref, cut };
}

/** The chat's title, which starts renaming; a title cut short by the panel's width is read whole in its tooltip. */
function TitleButton({ title, onRename }: { title: string; onRename: () => void }) {
  const { ref, cut } = useCutShort<HTMLButtonElement>(title);
  return (
    <button ref={ref} type="button" className="agent-title-button" title={cut ? `${title}\nRename chat` : 'Rename chat'} onClick={onRename}>
      {title}
    </button>
  );
}

/** The assistant's name in the title's place, read whole in its tooltip when cut short. */
function AgentName({ name }: { name: string }) {
  const { ref, cut } = useCutShort<HTMLSpanElement>(name);
  return (
    <span ref={ref} className="agent-header-name" title={cut ? name : undefined}>
      {name}
    </span>
  );
}

/** The history list under the header, while the menu has it open. */
export function ChatHistoryDrawer({ menu, history, localId, hideHeader, answering }: Omit<ChatHeaderProps, 'name' | 'onClose'> & { answering: boolean }) {
  if (!menu.historyOpen) return null;
  return (
    <HistoryList
      items={history.filteredHistory}
      total={history.historyItems.length}
      query={history.query}
      setQuery={history.setQuery}
      currentId={localId}
      onOpen={menu.openChat}
      onRename={(id, t) => void history.setTitle(id, t, true)}
      onDelete={(item) => void menu.deleteItem(item)}
      onClose={menu.closeHistory}
      withClose={!hideHeader}
      held={menu.confirmDialog !== null}
      answeringId={answering ? localId : null}
    />
  );
}
