import { Flex, Modal } from 'antd';
import { useAuth } from './auth';
import { SignInButton } from './SignInButton';

// Over the whole page while signed out; only a change of the sign-in state closes it.
export function SignInModal() {
  const { hasToken } = useAuth();
  return (
    <Modal
      title="Sign in"
      open={!hasToken}
      centered
      closable={false}
      keyboard={false}
      footer={null}
      mask={{ closable: false }}
      styles={{
        mask: {
          backgroundColor: 'rgba(0,0,0,0.35)',
          backdropFilter: 'blur(8px)',
          WebkitBackdropFilter: 'blur(8px)',
        },
      }}
    >
      For your security and the best experience, you need to sign in or register before using the
      application.
      <Flex justify="center" style={{ marginTop: 24 }}>
        <SignInButton />
      </Flex>
    </Modal>
  );
}
