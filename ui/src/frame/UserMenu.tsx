import { LogoutOutlined, SettingOutlined, UserOutlined } from '@ant-design/icons';
import { Avatar, Button, Divider, Flex, Popover, Skeleton, Typography } from 'antd';
import { useAuth } from './auth';
import { type Profile, fullName, identifier, initials, photo } from './profile';
import { SignInButton } from './SignInButton';

function UserAvatar({ profile }: { profile: Profile }) {
  const src = photo(profile);
  if (src) return <Avatar size={30} src={src} />;
  const letters = initials(profile);
  return <Avatar size={30} icon={letters ? undefined : <UserOutlined />}>{letters || undefined}</Avatar>;
}

function AccountCard({ profile, onLogout }: { profile: Profile; onLogout(): void }) {
  const item = { type: 'text', block: true, style: { justifyContent: 'flex-start' } } as const;
  return (
    <div style={{ minWidth: 220 }}>
      <Flex gap={12} style={{ marginBottom: 12 }}>
        <UserAvatar profile={profile} />
        <Flex vertical>
          <span style={{ fontWeight: 600 }}>{fullName(profile)}</span>
          <Typography.Text type="secondary" style={{ fontSize: 12 }}>
            {identifier(profile)}
          </Typography.Text>
        </Flex>
      </Flex>
      <Divider style={{ margin: '8px 0' }} />
      <Flex vertical gap={4}>
        <Button {...item} icon={<UserOutlined />}>
          My Account
        </Button>
        <Button {...item} icon={<SettingOutlined />}>
          Settings
        </Button>
        <Button {...item} icon={<LogoutOutlined />} onClick={onLogout}>
          Logout
        </Button>
      </Flex>
    </div>
  );
}

// The title bar's account corner: skeletons while checking, the sign-in button when signed out,
// the user's avatar and name with an account popover when signed in.
export function UserMenu() {
  const { identity, hasToken, loading, logout } = useAuth();
  let content;
  if (loading) {
    content = (
      <Flex gap={8} align="center" data-testid="user-menu-loading">
        <Skeleton.Avatar active size={30} shape="circle" />
        <Skeleton.Input active size="small" style={{ width: 100, minWidth: 100 }} />
      </Flex>
    );
  } else if (!hasToken || !identity) {
    content = <SignInButton />;
  } else {
    content = (
      <Popover
        trigger="click"
        placement="bottomRight"
        content={<AccountCard profile={identity} onLogout={logout} />}
      >
        <Flex gap={8} align="center" style={{ cursor: 'pointer' }} data-testid="user-menu">
          <UserAvatar profile={identity} />
          <span>{fullName(identity)}</span>
        </Flex>
      </Popover>
    );
  }
  return (
    <Flex
      justify="flex-end"
      align="center"
      style={{
        width: '100%',
        padding: 8,
        boxShadow: '0 4px 6px -1px #0000001a, 0 2px 4px -2px #0000001a',
      }}
    >
      {content}
    </Flex>
  );
}
