import { ConfigProvider } from 'antd';
import { createStyles } from 'antd-style';
import type { ReactNode } from 'react';

// The gradient look of the primary buttons (sign-in, engine control). The gradient sits on a
// pseudo-element behind the label, so it can fade out on hover to the plain primary colour.
const useStyles = createStyles(({ prefixCls, css }) => ({
  linearGradientButton: css`
    &.${prefixCls}-btn-primary:not([disabled]):not(.${prefixCls}-btn-dangerous) {
      > span {
        position: relative;
      }

      &::before {
        content: '';
        background: linear-gradient(135deg, #6253e1, #04befe);
        position: absolute;
        inset: -1px;
        opacity: 1;
        transition: all 0.3s;
        border-radius: inherit;
      }

      &:hover::before {
        opacity: 0;
      }
    }

    /* In a compact group the widget library draws the seam between two primary buttons on the
       same pseudo-element, 1px wide; the gradient takes the whole button back. */
    &&.${prefixCls}-btn-compact-item.${prefixCls}-btn-primary:not([disabled]):not(
        .${prefixCls}-btn-dangerous
      )::before {
      inset: -1px;
      width: auto;
      height: auto;
      background: linear-gradient(135deg, #6253e1, #04befe);
    }
  `,
}));

// The class name of the gradient button style, for a ConfigProvider scope of its own.
export function useLinearGradientButton(): string {
  return useStyles().styles.linearGradientButton;
}

// Every primary button inside gets the gradient.
export function GradientButtonScope({ children }: { children: ReactNode }) {
  const linearGradientButton = useLinearGradientButton();
  return <ConfigProvider button={{ className: linearGradientButton }}>{children}</ConfigProvider>;
}
