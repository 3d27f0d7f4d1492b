// The "assign" step: pick a body part and move the tracker worn there, or pick the part in a
// tracker's details; set-up size, unassigned trackers and profiles.
import { useEffect, useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { StepHeader } from '../../components/StepHeader';
import { useI18n } from '../../i18n/I18nProvider';
import type { ScreenProps } from '../../shell/places';
import { useShell } from '../../shell/ShellContext';
import { pageStorage, type SetupSize } from '../../storage';
import { watchMotion } from '../../store/autoAssign';
import { useServer } from '../../store/ServerProvider';
import type { TrackerRole } from '../../store/types';
import { ViewportSlot } from '../../view3d/ViewportHost';
import { TrackerPreviewLayer } from '../../view3d/TrackerPreviews';
import { ROLE_GROUPS } from '../tracker/tracker';
import { TrackerDetails } from '../tracker/TrackerParts';
import { PROFILE_NAME_MAX, SETUP_SIZES, assignView, profileName } from './assign';

export function AssignScreen(props: ScreenProps) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const advanced = shell.advanced.value;
  const trackers = store.trackers.value;
  const [selected, setSelected] = useState<TrackerRole | null>(null);
  const [hovered, setHovered] = useState<TrackerRole | null>(null);
  const [openId, setOpenId] = useState<number | null>(null);
  const [chosen, setChosen] = useState<SetupSize | null>(() => pageStorage.setup());
  const view = assignView(trackers, chosen);
  const open = trackers.find((tr) => tr.id === openId);

  useEffect(() => {
    if (!selected) return;
    return watchMotion(store, selected, () => setSelected(null));
  }, [selected, store]);

  const pick = (size: SetupSize) => {
    setChosen(size);
    pageStorage.setSetup(size);
  };
  const banner = selected && (
    <div class="motion-banner" role="status">
      <Icon name="move" class="pulse" />
      <div>
        <div class="mono tone-cyan">{t.assign.waitingMotion}</div>
        <div>{t.assign.moveYour(t.roles[selected].toLowerCase())}</div>
      </div>
      <Button size="sm" onClick={() => setSelected(null)}>
        {t.common.cancel}
      </Button>
    </div>
  );
  return (
    <TrackerPreviewLayer class="screen-assign">
      <StepHeader
        step="assign"
        title={t.assign.title}
        description={
          <>
            {t.assign.descriptionBefore}
            <strong class="tone-cyan">{t.assign.descriptionBold}</strong>
            {t.assign.descriptionAfter}
          </>
        }
        actions={
          <Button variant="primary" size="lg" trailingIcon="arrow" disabled={view.assigned === 0} onClick={props.onNext}>
            {t.assign.next}
          </Button>
        }
      />
      <div class="screen-columns">
        <div class="body-view-slot">
          <ViewportSlot labels highlight={selected ?? hovered} overlay={banner} />
        </div>
        <div class="screen-side">
          <div class="box">
            <div class="label">{advanced ? t.assign.setup : t.assign.setupProgress}</div>
            {advanced && (
              <div class="row" role="group" aria-label={t.assign.setup}>
                {SETUP_SIZES.map(([id]) => (
                  <Button key={id} size="sm" variant={view.size === id ? 'cyan' : 'secondary'} aria-pressed={view.size === id} onClick={() => pick(id)}>
                    {id}
                  </Button>
                ))}
              </div>
            )}
            <div class="covered">
              <span class="tone-green big-digits" data-testid="covered">
                {view.covered}
              </span>
              <span class="mono">{`/${SETUP_SIZES.find(([id]) => id === view.size)![1].length}`}</span>
            </div>
            <div class="muted">{t.assign.setupHint(view.assigned, view.active.length)}</div>
          </div>
          <RoleGrid shown={view.shownRoles} holders={view.holders} selected={selected} onSelect={setSelected} onHover={setHovered} />
          {view.unassigned.length > 0 && (
            <div class="box">
              <div class="label tone-amber">{t.common.unassigned}</div>
              <div class="row wrap">
                {view.unassigned.map((tr) => (
                  <Button key={tr.id} size="sm" class="tone-amber" onClick={() => setOpenId(tr.id)}>
                    {t.common.trackerShort(tr.id + 1)}
                  </Button>
                ))}
              </div>
              <div class="field-hint">{t.assign.unassignedHint}</div>
            </div>
          )}
          {advanced && <Profiles />}
        </div>
      </div>
      {open && <TrackerDetails tracker={open} onClose={() => setOpenId(null)} />}
    </TrackerPreviewLayer>
  );
}

function RoleGrid(props: {
  shown: readonly TrackerRole[];
  holders: ReadonlyMap<TrackerRole, { id: number; active: boolean }>;
  selected: TrackerRole | null;
  onSelect: (role: TrackerRole | null) => void;
  onHover: (role: TrackerRole | null) => void;
}) {
  const { t } = useI18n();
  return (
    <>
      {ROLE_GROUPS.map((g) => {
        const roles = g.roles.filter(([r]) => props.shown.includes(r));
        if (roles.length === 0) return null;
        return (
          <div key={g.id} class="role-group" role="group" aria-label={t.groups[g.id]}>
            <div class="label">{t.groups[g.id]}</div>
            <div class="role-grid">
              {roles.map(([role, short]) => {
                const holder = props.holders.get(role);
                const isSelected = props.selected === role;
                return (
                  <button
                    key={role}
                    type="button"
                    class={`role-btn${isSelected ? ' selected' : holder ? ' held' : ''}`}
                    aria-pressed={isSelected}
                    aria-label={`${t.roles[role]}: ${isSelected ? t.assign.moveIt : holder ? t.common.trackerShort(holder.id + 1) : t.assign.free}`}
                    data-role={role}
                    onClick={() => props.onSelect(isSelected ? null : role)}
                    onPointerEnter={() => props.onHover(role)}
                    onPointerLeave={() => props.onHover(null)}
                  >
                    <span>{t.groups.short[short]}</span>
                    <span class={`mono small ${isSelected ? 'tone-cyan blink' : holder ? (holder.active ? 'tone-green' : 'tone-amber') : 'faint'}`}>
                      {isSelected ? t.assign.moveIt : holder ? t.common.trackerShort(holder.id + 1) : t.assign.free}
                    </span>
                  </button>
                );
              })}
            </div>
          </div>
        );
      })}
    </>
  );
}

function Profiles() {
  const { t } = useI18n();
  const store = useServer();
  const [typed, setTyped] = useState('');
  const name = profileName(typed);
  const save = () => {
    if (name === null) return;
    store.send({ type: 'save_profile', name });
    setTyped('');
  };
  return (
    <div class="box profiles">
      <div class="label">{t.profiles.title}</div>
      <div class="field-hint">{t.profiles.hint}</div>
      {(store.state.value?.profiles ?? []).map((p) => (
        <div key={p} class="row profile-row">
          <span class="ellipsis">{p}</span>
          <Button size="sm" variant="cyan" onClick={() => store.send({ type: 'load_profile', name: p })}>
            {t.profiles.load}
          </Button>
          <button
            type="button"
            class="icon-btn"
            title={t.profiles.remove}
            aria-label={t.profiles.remove}
            onClick={() => store.send({ type: 'delete_profile', name: p })}
          >
            <Icon name="trash" size={14} />
          </button>
        </div>
      ))}
      <div class="row">
        <input
          class="input"
          aria-label={t.profiles.placeholder}
          placeholder={t.profiles.placeholder}
          maxLength={PROFILE_NAME_MAX}
          value={typed}
          onInput={(e) => setTyped(e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && save()}
        />
        <Button size="sm" variant="primary" disabled={name === null} onClick={save}>
          {t.profiles.save}
        </Button>
      </div>
    </div>
  );
}
