// One choice out of a few, each with its download size: the first-run setup's
// profiles and speech models, and the settings' speech model.
export interface ChoiceRow {
  key: string;
  label: string;
  note: string;
  size: string;
}

export function ChoiceGroup({
  label,
  rows,
  chosen,
  onChoose,
}: {
  label: string;
  rows: readonly ChoiceRow[];
  chosen: string;
  onChoose: (key: string) => void;
}) {
  return (
    <div className="profile-list" role="radiogroup" aria-label={label}>
      {rows.map((r) => (
        <label key={r.key} className={`profile${r.key === chosen ? ' on' : ''}`}>
          <input type="radio" name={label} checked={r.key === chosen} onChange={() => onChoose(r.key)} />
          <span className="profile-text">
            <span className="profile-label">{r.label}</span>
            <span className="profile-note">{r.note}</span>
          </span>
          <span className="profile-size">{r.size}GB</span>
        </label>
      ))}
    </div>
  );
}
