import { Alert } from 'antd';
import { Component, type ErrorInfo, type ReactNode } from 'react';

export const REGION_FAILED = 'This part of the window could not be shown.';

interface Props {
  // Names the region in the console line, so that a report says which part failed.
  region: string;
  // A new value draws the region again after a failure (new data may draw).
  resetKey?: unknown;
  children?: ReactNode;
}

// Keeps a failure while drawing one region inside that region: the region shows a short message
// in its own box and the error goes to the console; the title bar and the other regions keep
// working. Without it React would unmount the whole page, title bar and window buttons included.
// It also catches a lazily loaded region whose code failed to load.
export class RegionBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`The ${this.props.region} failed to draw:`, error, info.componentStack);
  }

  override componentDidUpdate(previous: Props): void {
    if (this.state.failed && previous.resetKey !== this.props.resetKey) {
      this.setState({ failed: false });
    }
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="region-failed" data-testid="region-failed" data-region={this.props.region}>
        <Alert type="error" showIcon title={REGION_FAILED} />
      </div>
    );
  }
}
