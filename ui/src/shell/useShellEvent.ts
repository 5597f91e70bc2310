import { useEffect, useRef } from 'react';
import { listen, type UnlistenFn } from './index';

// Listens to an application event while the component is shown. The handler gets the event's
// payload; the latest handler is always the one called, so it may close over fresh state. An
// event that arrives before the registration has completed is not seen. Outside the shell the
// component simply hears nothing.
export function useShellEvent<T = unknown>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let gone = false;
    let stop: UnlistenFn | undefined;
    listen<T>(event, (e) => latest.current(e.payload)).then(
      (unlisten) => {
        if (gone) void unlisten().catch(() => {});
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      void stop?.().catch(() => {});
    };
  }, [event]);
}
