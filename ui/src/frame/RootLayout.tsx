import { Col, Flex, Layout, Row } from 'antd';
import type { ReactNode } from 'react';
import { EngineControl } from '../engine/EngineControl';
import { Footer } from '../engine/Footer';
import { ProgressPanel } from '../engine/ProgressPanel';
import { PluginsPanel } from '../plugins/PluginsPanel';
import { useAuth } from './auth';
import { DevicesPanel } from './DevicesPanel';
import { RegionBoundary } from './RegionBoundary';
import { TitleBar } from './TitleBar';

// The window's regions: the title bar, the content tabs on the left (`children`), devices, plugins
// and the footer on the right, and the floating engine panel at the bottom left. The layout's own
// margin and the title bar's bare background move the window (data-drag-region). Each region but
// the title bar fails on its own (RegionBoundary); the title bar's buttons are the only way to
// close the undecorated window, so nothing below may take them down. While signed out, what lies
// under the sign-in modal's mask is blurred (class "under-sign-in"); the title bar stands above
// the mask and stays sharp.
export function RootLayout({ children }: { children: ReactNode }) {
  const { hasToken } = useAuth();
  const veiled = hasToken ? undefined : 'under-sign-in';
  return (
    <Layout className="root-layout" data-drag-region="true" data-testid="frame">
      <TitleBar />
      <Row gutter={10} style={{ marginTop: '10px' }} className={veiled}>
        <Col span={16}>
          <RegionBoundary region="content tabs">{children}</RegionBoundary>
        </Col>
        <Col span={8}>
          <Flex vertical>
            <RegionBoundary region="devices panel">
              <DevicesPanel />
            </RegionBoundary>
            {/* Its lists and its drawer's body have boundaries of their own; this one keeps the
                rest of the page when the panel's own parts fail. */}
            <RegionBoundary region="plugin panel">
              <PluginsPanel />
            </RegionBoundary>
            <RegionBoundary region="footer">
              <Footer />
            </RegionBoundary>
          </Flex>
        </Col>
      </Row>
      <div
        className={veiled ? `floating-panel ${veiled}` : 'floating-panel'}
        style={{ position: 'fixed', bottom: '30px', left: '30px', zIndex: 1000 }}
      >
        <Flex
          align="center"
          justify="space-between"
          gap={10}
          className="floating-panel-box"
          style={{ padding: 10 }}
        >
          <RegionBoundary region="engine control">
            <EngineControl />
            <ProgressPanel />
          </RegionBoundary>
        </Flex>
      </div>
    </Layout>
  );
}
