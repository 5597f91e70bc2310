import { ConfigProvider, theme as antdTheme } from 'antd';
import type { ThemeConfig } from 'antd';
import type { ReactNode } from 'react';

// The page's one theme: the widget library's dark algorithm with our tokens and a few overrides
// per widget. Everything the widgets draw takes its colours from here.
export const themeConfig: ThemeConfig = {
  algorithm: antdTheme.darkAlgorithm,
  token: {
    colorPrimary: '#1677ff',
    borderRadius: 2,
    colorBgContainer: '#1f2937',
    colorBgElevated: '#374151',
    colorBgLayout: '#111827',
    colorText: '#f9fafb',
    colorTextSecondary: '#d1d5db',
    colorTextTertiary: '#9ca3af',
    colorBorder: '#374151',
    colorBorderSecondary: '#4b5563',
  },
  components: {
    Select: { colorBgContainer: '#374151', optionSelectedBg: '#4b5563', optionActiveBg: '#374151' },
    Input: { colorBgContainer: '#374151' },
    Button: { colorBgContainer: '#374151' },
    Menu: { colorItemBgSelected: '#374151', colorItemBgHover: '#374151' },
    Table: { colorBgContainer: '#1f2937', colorBorderSecondary: '#374151' },
    Modal: { colorBgElevated: '#1f2937' },
    Dropdown: { colorBgElevated: '#374151', controlItemBgHover: '#4b5563' },
    Notification: {
      colorBgElevated: '#1f2937',
      colorText: '#f9fafb',
      colorTextHeading: '#e5e7eb',
      colorIcon: '#1677ff',
      padding: 8,
      borderRadiusLG: 4,
    },
  },
};

// Global notices live outside the React tree; render them in the same theme.
ConfigProvider.config({
  holderRender: (children) => <ConfigProvider theme={themeConfig}>{children}</ConfigProvider>,
});

export function ThemeScope({ children }: { children: ReactNode }) {
  return <ConfigProvider theme={themeConfig}>{children}</ConfigProvider>;
}
