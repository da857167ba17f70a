import { useRef } from 'react';
import { MessageSquare, Settings, User } from 'lucide-react';
import { useContactEmail, useProfile } from '../../bridge/settings';
import { initials, Popover, Tooltip } from '../../kit';
import { ThemeControl } from './PreferenceSections';

export function ProfileAvatar({ name, accent, size = 28 }: { name: string; accent: string; size?: number }) {
  const letters = initials(name);
  return (
    <span className="profile-avatar" style={{ width: size, height: size, background: accent, fontSize: Math.round(size * 0.39) }} aria-hidden>
      {letters || <User size={Math.round(size * 0.55)} />}
    </span>
  );
}

interface ProfileMenuProps {
  open: boolean;
  setOpen: (open: boolean) => void;
  onOpenSettings: () => void;
  onSendFeedback: () => void;
}

/** The avatar at the bottom of the rail and its popover. */
export function ProfileMenu({ open, setOpen, onOpenSettings, onSendFeedback }: ProfileMenuProps) {
  const { profile } = useProfile();
  const [email] = useContactEmail();
  const button = useRef<HTMLButtonElement | null>(null);
  const rect = open ? button.current?.getBoundingClientRect() : undefined;
  const trigger = (
    <button ref={button} type="button" className="rail-button rail-profile" aria-label="Profile" aria-expanded={open} aria-haspopup="dialog" onClick={() => setOpen(!open)}>
      <ProfileAvatar name={profile.name} accent={profile.accent} />
    </button>
  );
  return (
    <>
      {open ? (
        trigger
      ) : (
        <Tooltip side="right" delay={0} label="Profile">
          {trigger}
        </Tooltip>
      )}
      {open && rect && (
        <Popover
          onClose={() => setOpen(false)}
          closeOnEscape
          trigger={button}
          point={{ x: rect.right + 8, y: rect.bottom }}
          placement="above"
          width={296}
          estHeight={200}
          padding="sm"
          shadow="xl"
          role="dialog"
          aria-label="Profile"
        >
          <div className="profile-pop">
            <div className="profile-head">
              <ProfileAvatar name={profile.name} accent={profile.accent} size={36} />
              <div>
                <div className="profile-name">{profile.name.trim() || 'Your name'}</div>
                {email && <div className="settings-group-text">{email}</div>}
              </div>
            </div>
            <div className="settings-group-text">Theme</div>
            <ThemeControl size="sm" />
            <button
              type="button"
              className="profile-action"
              onClick={() => {
                setOpen(false);
                onOpenSettings();
              }}
            >
              <Settings size={14} /> Settings
            </button>
            <button
              type="button"
              className="profile-action"
              onClick={() => {
                setOpen(false);
                onSendFeedback();
              }}
            >
              <MessageSquare size={14} /> Send feedback
            </button>
          </div>
        </Popover>
      )}
    </>
  );
}
