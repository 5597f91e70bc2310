import { Computer } from 'lucide-react';

// The devices the engine serves. Only this computer for now: nothing feeds the list.
export function DevicesPanel() {
  return (
    <div className="main-devices">
      <div className="main-devices-head">Devices</div>
      <div className="main-news-list">
        <div className="main-news-card" style={{ display: 'flex' }}>
          <Computer />
          <span style={{ marginLeft: 8 }}>My computer</span>
        </div>
      </div>
    </div>
  );
}
