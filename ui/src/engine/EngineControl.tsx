import { Button, Checkbox, ConfigProvider, Dropdown, Space } from 'antd';
import type { MenuProps } from 'antd';
import { Download, EllipsisVertical } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { GradientButtonScope } from '../frame/linearGradientButton';
import { invoke } from '../shell';
import { useShellEvent } from '../shell/useShellEvent';
import { type RunFlags, asFlags, flagLabel, initialSelection, offeredFlags } from './flags';
import { installEngine } from './installEngine';

export const STATUS_INTERVAL_MS = 2000;
export const RECHECK_DELAY_MS = 300;
const UNTICKED_BORDER = '#9ca3af';

interface EngineStatus {
  running?: unknown;
}

// Installs, starts and stops the engine. Whether it runs is asked every two seconds; the label
// follows those answers, not the start or stop call itself.
export function EngineControl() {
  const [isInstalled, setInstalled] = useState(false);
  const [isRunning, setRunning] = useState(false);
  const [isBusy, setBusy] = useState(false);
  const [flags, setFlags] = useState<RunFlags>({});
  const [selection, setSelection] = useState<Record<string, boolean>>({});
  const [menuOpen, setMenuOpen] = useState(false);
  // The guard and the selection as of now, for clicks that come faster than a render.
  const busy = useRef(false);
  const chosen = useRef(selection);
  chosen.current = selection;
  const mounted = useRef(true);
  const recheck = useRef<ReturnType<typeof setTimeout>[]>([]);

  const checkInstalled = useCallback(() => {
    invoke<boolean>('engine_is_installed').then(
      (installed) => mounted.current && setInstalled(Boolean(installed)),
      (error) => console.error('engine_is_installed error', error),
    );
  }, []);

  const checkStatus = useCallback(() => {
    invoke<EngineStatus | null>('engine_status').then(
      (status) => mounted.current && setRunning(Boolean(status && status.running)),
      (error) => {
        if (mounted.current) setRunning(false);
        console.error('engine_status error', error);
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    invoke('run_flags').then(
      (answer) => {
        if (!mounted.current) return;
        const offered = asFlags(answer);
        setFlags(offered);
        setSelection(initialSelection(offered));
      },
      (error) => console.error('run_flags error:', error),
    );
    checkInstalled();
    checkStatus();
    const poll = setInterval(checkStatus, STATUS_INTERVAL_MS);
    return () => {
      mounted.current = false;
      clearInterval(poll);
      recheck.current.forEach(clearTimeout);
      recheck.current = [];
    };
  }, [checkInstalled, checkStatus]);

  useShellEvent('engine:installed', () => setInstalled(true));

  const install = async () => {
    await installEngine('latest');
    if (!mounted.current) return;
    checkInstalled();
    checkStatus();
  };

  const toggleEngine = async () => {
    if (busy.current) return;
    busy.current = true;
    setBusy(true);
    try {
      if (isRunning) await invoke('stop_engine');
      else await invoke('run_engine', { options: chosen.current });
      if (mounted.current) recheck.current.push(setTimeout(checkStatus, RECHECK_DELAY_MS));
    } catch (error) {
      console.error('Invoke error', error);
    } finally {
      busy.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  let control;
  if (!isInstalled) {
    control = (
      <Button type="primary" size="large" icon={<Download />} onClick={() => void install()}>
        Install latest
      </Button>
    );
  } else {
    const toggle = (
      <Button
        type="primary"
        size="large"
        style={{ width: 120 }}
        loading={isBusy}
        onClick={() => void toggleEngine()}
      >
        {isRunning ? 'Stop engine' : 'Run engine'}
      </Button>
    );
    const offered = offeredFlags(flags);
    if (offered.length === 0) {
      control = toggle;
    } else {
      const items: MenuProps['items'] = offered.map((name) => ({
        key: name,
        label: (
          <Checkbox
            // The whole row ticks the box, not only its label.
            style={{ width: '100%' }}
            checked={selection[name] === true}
            onChange={(e) => setSelection((current) => ({ ...current, [name]: e.target.checked }))}
          >
            {flagLabel(name)}
          </Checkbox>
        ),
      }));
      control = (
        // The default box border is the menu's own colour; a lighter one shows the empty boxes.
        <ConfigProvider theme={{ components: { Checkbox: { colorBorder: UNTICKED_BORDER } } }}>
          <Dropdown
            trigger={['hover']}
            menu={{ items }}
            open={menuOpen}
            // Ticking a flag is a click in the menu, which would close it: the menu stays open
            // for the next flag and closes only when the pointer leaves.
            onOpenChange={(next, { source }) => {
              if (source === 'trigger') setMenuOpen(next);
            }}
          >
            <Space.Compact>
              {toggle}
              <Button
                type="primary"
                size="large"
                aria-label="Run flags"
                icon={<EllipsisVertical size={16} />}
              />
            </Space.Compact>
          </Dropdown>
        </ConfigProvider>
      );
    }
  }
  return <GradientButtonScope>{control}</GradientButtonScope>;
}
