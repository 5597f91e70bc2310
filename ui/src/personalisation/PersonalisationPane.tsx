import { Divider, Skeleton, Tabs } from 'antd';
import { useEffect, useState } from 'react';
import { ConfigForm } from '../config/ConfigForm';
import { AcquaintanceForm } from './AcquaintanceForm';
import { LOAD_FAILED, type LoadedConfig, canShowForm, loadConfig } from './configData';
import './personalisation.css';

const PLACEHOLDER_ROWS = Array.from({ length: 9 }, (_, i) => i);

function ConfigPlaceholders() {
  return (
    <div data-testid="config-placeholders">
      {PLACEHOLDER_ROWS.map((i) => (
        <div key={i}>
          <Skeleton.Input active size="small" />
          <Skeleton.Input active block style={{ marginTop: 8 }} />
          <Divider />
        </div>
      ))}
    </div>
  );
}

function Configuration({ loading, loaded }: { loading: boolean; loaded: LoadedConfig }) {
  if (loading) return <ConfigPlaceholders />;
  if (!canShowForm(loaded)) return <div>{LOAD_FAILED}</div>;
  return <ConfigForm schema={loaded.schema} config={loaded.config} />;
}

// The personalisation sub-tabs. The configuration is loaded once, when the pane is first shown,
// whichever sub-tab is open.
export function PersonalisationPane() {
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState<LoadedConfig>({});

  useEffect(() => {
    let shown = true;
    void loadConfig().then((result) => {
      if (!shown) return;
      setLoaded(result);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, []);

  return (
    <div className="main-personalisation-tabs">
      <Tabs
        className="personalisation-content-tabs"
        tabPlacement="start"
        defaultActiveKey="acquaintance"
        items={[
          { key: 'acquaintance', label: 'Acquaintance', children: <AcquaintanceForm /> },
          {
            key: 'configuration',
            label: 'Configuration',
            children: <Configuration loading={loading} loaded={loaded} />,
          },
        ]}
      />
    </div>
  );
}
