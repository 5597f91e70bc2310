import { Tabs } from 'antd';
import { PersonalisationPane } from '../personalisation/PersonalisationPane';
import { NewsPane } from './NewsPane';
import './news.css';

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
          { key: 'whats-news', label: 'Whats news?', children: <NewsPane /> },
          { key: 'personalisation', label: 'Personalisation', children: <PersonalisationPane /> },
        ]}
      />
    </div>
  );
}
