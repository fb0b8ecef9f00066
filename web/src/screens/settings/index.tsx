// The settings screen: one column of sections in a fixed order.
import { useCallback, useEffect, useState } from 'react';
import { choice_items, presence, installed_pairs } from '../../model/catalogue';
import type { ScreenProps } from '../../frame/tabs';
import { installed_state, runtime_catalogue, runtime_dir } from '../../services/runtime';
import { get_setting } from '../../services/settings';
import { Notice, NOTICE_LAW, useLive } from '../../ui';
import { AgreementSection } from './agreement';
import { apply_reading, PerformanceSection, SchedulerSection, SpeechModelSection, type Readings } from './engines';
import { DownloadedFilesSection, FreeDiskSection, InstallStateSection, StorageSection } from './files';
import { RemoteAccessSection, RemoteProcessingSection } from './remote';
import { MissedReceiverSection } from './receiver';
import { UpdateSection } from './update';
import { AgentsSection } from './agents';
import { DataManagementSection } from './data';
import { SpeakerSeparationSection } from './diarize';
import { KeywordsSection } from './keywords';
import { OpusSection } from './opus';
import { PhonebookSection } from './phonebook';

const READ_KEYS = [
  'schedule_enabled',
  'schedule_interval_min',
  'schedule_recursive',
  'resident_servers',
  'deep_analysis',
];

export function SettingsScreen({ profileKey, freeDiskMb, back }: ScreenProps) {
  const [path, setPath] = useState('');
  const [items, setItems] = useState(() => choice_items(profileKey, ''));
  const [present, setPresent] = useState<Record<string, boolean>>({});
  const [r, setR] = useState<Readings>({ resident: true, deep: true, enabled: false, minutes: '60', recursive: false });
  const [reload, setReload] = useState(0);
  const bump = useCallback(() => setReload((n) => n + 1), []);

  // The readings of one profile and one reload; an older answer is dropped.
  const live = useLive(`${profileKey} ${reload}`);
  useEffect(() => {
    runtime_dir().then(
      (p) => {
        if (live()) setPath(p);
      },
      () => {},
    );
    runtime_catalogue()
      .catch(() => null)
      .then((cat) => {
        const list = choice_items(profileKey, '', cat?.items ?? []);
        if (live()) setItems(list);
        return installed_state(installed_pairs(list)).then((a) => {
          if (live()) setPresent(presence(list, a));
        });
      })
      .catch(() => {
        /* the previous state stays */
      });
    for (const key of READ_KEYS) {
      get_setting(key).then(
        (v) => {
          if (live()) setR((x) => apply_reading(x, key, v));
        },
        () => {},
      );
    }
  }, [profileKey, reload, live]);

  // In screen order; null marks a section that arrives with its own screen part.
  const sections: [string, JSX.Element | null][] = [
    ['files', <DownloadedFilesSection onDeleted={bump} />],
    ['storage', <StorageSection path={path} />],
    ['install', <InstallStateSection items={items} present={present} />],
    ['disk', <FreeDiskSection freeDiskMb={freeDiskMb} />],
    ['speech', <SpeechModelSection />],
    ['diarize', <SpeakerSeparationSection />],
    ['remote-processing', <RemoteProcessingSection />],
    ['performance', <PerformanceSection r={r} set={setR} />],
    ['scheduler', <SchedulerSection r={r} set={setR} profileKey={profileKey} />],
    ['keywords', <KeywordsSection />],
    ['phonebook', <PhonebookSection />],
    ['agents', <AgentsSection />],
    ['opus', <OpusSection />],
    ['remote-access', <RemoteAccessSection />],
    ['missed-receiver', <MissedReceiverSection />],
    ['law', <Notice {...NOTICE_LAW} />],
    ['agreement', <AgreementSection />],
    ['data', <DataManagementSection profileKey={profileKey} />],
    ['update', <UpdateSection />],
  ];
  return (
    <div className="card-wrap settings" aria-label="설정 · 상태" role="region">
      <button type="button" className="back-btn" onClick={back}>
        ← 홈
      </button>
      <h1 className="screen-title">설정 · 상태</h1>
      {sections.map(
        ([id, el]) =>
          el && (
            <div key={id} data-section={id}>
              {el}
            </div>
          ),
      )}
    </div>
  );
}
