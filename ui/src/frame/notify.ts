import { message } from 'antd';
import type { ReactNode } from 'react';

// One global notice toast. The pages use "success", "error" and "warning"; a plugin's frame may
// name any type, which the widget library shows as best it can.
export type NoticeType = 'success' | 'error' | 'warning' | 'info' | 'loading' | (string & {});

export function notify(type: NoticeType, content: ReactNode): void {
  // Not awaited: the toast closes on its own.
  void message.open({ type: type as 'info', content });
}
