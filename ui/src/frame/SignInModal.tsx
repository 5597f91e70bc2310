import { Flex, Modal } from 'antd';
import { useAuth } from './auth';
import { SignInButton } from './SignInButton';

// Over the whole page while signed out; only a change of the sign-in state closes it. It opens
// without the library's zoom and fade: it mostly opens as the program starts, where an animation
// only keeps the newcomer waiting. The page under its mask is blurred by the regions themselves
// (RootLayout): a backdrop filter over the whole window is composited through OpenGL, which
// without a GPU took about half a second for the picture that first shows the modal.
export function SignInModal() {
  const { hasToken } = useAuth();
  return (
    <Modal
      title="Sign in"
      open={!hasToken}
      centered
      transitionName=""
      maskTransitionName=""
      closable={false}
      keyboard={false}
      footer={null}
      mask={{ closable: false }}
      styles={{ mask: { backgroundColor: 'rgba(0,0,0,0.35)' } }}
    >
      For your security and the best experience, you need to sign in or register before using the
      application.
      <Flex justify="center" style={{ marginTop: 24 }}>
        <SignInButton />
      </Flex>
    </Modal>
  );
}
