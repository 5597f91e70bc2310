import { Button } from 'antd';
import { useState } from 'react';
import { GradientButtonScope } from './linearGradientButton';
import { openSignIn } from './signIn';

// Opens the sign-in once per page start: it stays busy until the page reloads after the sign-in.
export function SignInButton() {
  const [busy, setBusy] = useState(false);
  return (
    <GradientButtonScope>
      <Button
        type="primary"
        loading={busy}
        onClick={() => {
          setBusy(true);
          void openSignIn().catch(() => {});
        }}
      >
        Sign in
      </Button>
    </GradientButtonScope>
  );
}
