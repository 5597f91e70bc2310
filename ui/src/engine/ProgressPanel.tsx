import { Progress, Typography } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useShellEvent } from '../shell/useShellEvent';
import { HIDE_AFTER_MS, type ProgressView, finishesInstall, progressView } from './progress';

// The latest progress event of whichever long operation sent it. The end of an install hides the
// panel five seconds later, whatever came meanwhile; the next event shows it again.
export function ProgressPanel() {
  const [view, setView] = useState<ProgressView>({ stage: 'idle', progress: 0, message: '' });
  const [isVisible, setVisible] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useShellEvent('manager:progress', (payload) => {
    setView(progressView(payload));
    setVisible(true);
    if (finishesInstall(payload)) {
      timers.current.push(setTimeout(() => setVisible(false), HIDE_AFTER_MS));
    }
  });

  useEffect(
    () => () => {
      timers.current.forEach(clearTimeout);
    },
    [],
  );

  if (!isVisible) return null;
  const done = view.stage === 'install' && view.progress === 100;
  return (
    <div style={{ width: 400 }} data-testid="progress-panel">
      {/* The finished look would show a tick in place of the number; the number stays. */}
      <Progress
        percent={view.progress}
        status={done ? 'success' : 'active'}
        format={(percent) => `${percent}%`}
      />
      <Typography.Text type="secondary">{view.message}</Typography.Text>
    </div>
  );
}
