import { Tabs } from 'antd';
import { Suspense, lazy } from 'react';
import { RegionBoundary } from '../frame/RegionBoundary';
import { NewsPane } from './NewsPane';
import './news.css';

// Not in the first picture: loaded when its tab first opens.
const PersonalisationPane = lazy(() =>
  import('../personalisation/PersonalisationPane').then((m) => ({ default: m.PersonalisationPane })),
);

// The content tabs ("Whats news?" and "Personalisation") in their box. A pane is made the first
// time its tab opens and then kept, so its data and edited values last as long as the page.
export function ContentTabs() {
  return (
    <div className="main-content">
      <Tabs
        className="main-content-head-tabs"
        type="card"
        defaultActiveKey="whats-news"
        items={[
          {
            key: 'whats-news',
            label: 'Whats news?',
            children: (
              <RegionBoundary region="news pane">
                <NewsPane />
              </RegionBoundary>
            ),
          },
          {
            key: 'personalisation',
            label: 'Personalisation',
            children: (
              <RegionBoundary region="personalisation pane">
                <Suspense fallback={null}>
                  <PersonalisationPane />
                </Suspense>
              </RegionBoundary>
            ),
          },
        ]}
      />
    </div>
  );
}
